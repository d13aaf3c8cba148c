/* guest/ollix_pool.h: a pool of worker threads for guests built with the C library
 * (POSIX threads), sized by the sandbox's processor count. ollix_pool_run spreads
 * the indices 0..count-1 of a job over the workers and the calling thread. */
#ifndef OLLIX_POOL_H
#define OLLIX_POOL_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ollix_pool ollix_pool;

/* A pool of `threads` threads, the caller of ollix_pool_run counted as one
 * (threads <= 0: ollix_cpu_count(); at most 64, the sandbox's limit, which the
 * game's other threads share). Null when no memory was left; workers that could
 * not start leave a smaller pool. */
ollix_pool* ollix_pool_new(int threads);

/* The threads that work on a run, the caller's included: 1 or more. */
int ollix_pool_threads(const ollix_pool* pool);

/* Calls job(context, index) once for every index 0..count-1, on the workers and
 * on the calling thread, and returns when all have returned. One run at a time;
 * a job must not start another run of the same pool. */
void ollix_pool_run(ollix_pool* pool, void (*job)(void* context, int index), void* context, int count);

/* Ends the workers and frees the pool; no run may be under way. */
void ollix_pool_free(ollix_pool* pool);

#ifdef __cplusplus
}
#endif

#endif /* OLLIX_POOL_H */
