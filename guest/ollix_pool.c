/* guest/ollix_pool.c: the worker pool of ollix_pool.h, on POSIX threads. Workers
 * sleep on a condition variable between runs and take indices from one atomic
 * counter, so a run costs one wake-up per worker whatever its count. */
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>

#include "ollix_api.h"
#include "ollix_pool.h"

#define POOL_THREADS_MAX 64

struct ollix_pool {
    pthread_mutex_t lock;
    pthread_cond_t wake;        /* workers wait here for a run or the end */
    pthread_cond_t done;        /* the caller waits here for the workers to leave a run */
    void (*job)(void*, int);    /* the run's job, its context and count: under lock */
    void* context;
    int count;
    atomic_int next;            /* the next index to take */
    unsigned run;               /* +1 per run, under lock */
    int busy;                   /* workers still in the current run, under lock */
    int stopping;               /* 1: workers leave, under lock */
    int workers;                /* threads started */
    pthread_t threads[POOL_THREADS_MAX - 1];
};

static void take_indices(ollix_pool* p) {
    int i;
    while ((i = atomic_fetch_add(&p->next, 1)) < p->count) p->job(p->context, i);
}

static void* worker(void* data) {
    ollix_pool* p = (ollix_pool*)data;
    unsigned seen = 0;
    pthread_mutex_lock(&p->lock);
    for (;;) {
        while (p->run == seen && !p->stopping) pthread_cond_wait(&p->wake, &p->lock);
        if (p->stopping) break;
        seen = p->run;
        pthread_mutex_unlock(&p->lock);
        take_indices(p);
        pthread_mutex_lock(&p->lock);
        if (--p->busy == 0) pthread_cond_signal(&p->done);
    }
    pthread_mutex_unlock(&p->lock);
    return NULL;
}

ollix_pool* ollix_pool_new(int threads) {
    if (threads <= 0) threads = ollix_cpu_count();
    if (threads > POOL_THREADS_MAX) threads = POOL_THREADS_MAX;
    ollix_pool* p = (ollix_pool*)calloc(1, sizeof *p);
    if (!p) return NULL;
    pthread_mutex_init(&p->lock, NULL);
    pthread_cond_init(&p->wake, NULL);
    pthread_cond_init(&p->done, NULL);
    atomic_init(&p->next, 0);
    while (p->workers < threads - 1 && pthread_create(&p->threads[p->workers], NULL, worker, p) == 0)
        p->workers++;
    return p;
}

int ollix_pool_threads(const ollix_pool* pool) {
    return pool->workers + 1;
}

void ollix_pool_run(ollix_pool* p, void (*job)(void* context, int index), void* context, int count) {
    pthread_mutex_lock(&p->lock);
    p->job = job;
    p->context = context;
    p->count = count;
    atomic_store(&p->next, 0);
    p->busy = p->workers;
    p->run++;
    pthread_cond_broadcast(&p->wake);
    pthread_mutex_unlock(&p->lock);
    take_indices(p);
    pthread_mutex_lock(&p->lock);
    while (p->busy) pthread_cond_wait(&p->done, &p->lock);
    pthread_mutex_unlock(&p->lock);
}

void ollix_pool_free(ollix_pool* p) {
    pthread_mutex_lock(&p->lock);
    p->stopping = 1;
    pthread_cond_broadcast(&p->wake);
    pthread_mutex_unlock(&p->lock);
    for (int i = 0; i < p->workers; i++) pthread_join(p->threads[i], NULL);
    free(p);
}
