/* guest/ollix_rt.c: the runtime for guests in C without a C library: memory
 * functions, a heap on the shared memory, guest threads and formatted logs. */
#include <stdarg.h>

#include "ollix_rt.h"
#include "ollix_start.h"

/* ---- memory functions ------------------------------------------------------------ */

void* memcpy(void* dst, const void* src, size_t n) {
    __builtin_memcpy(dst, src, n); /* memory.copy with bulk memory */
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    __builtin_memmove(dst, src, n);
    return dst;
}

void* memset(void* dst, int c, size_t n) {
    __builtin_memset(dst, c, n);
    return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
    const unsigned char *p = (const unsigned char*)a, *q = (const unsigned char*)b;
    for (size_t i = 0; i < n; i++)
        if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
    return 0;
}

size_t strlen(const char* s) {
    size_t n = 0;
    while (s[n]) n++;
    return n;
}

/* ---- locks -------------------------------------------------------------------------- */

void ollix_lock_take(ollix_lock* lock) {
    while (__atomic_exchange_n(&lock->held, 1, __ATOMIC_ACQUIRE))
        while (__atomic_load_n(&lock->held, __ATOMIC_RELAXED)) {
        }
}

void ollix_lock_give(ollix_lock* lock) {
    __atomic_store_n(&lock->held, 0, __ATOMIC_RELEASE);
}

/* ---- the heap ----------------------------------------------------------------------
 * Blocks come in power-of-two classes from 16 bytes up, each class with its own
 * free list; a block's 16-byte header keeps its class. Fresh blocks are cut from
 * the top of the heap, which grows the memory when it must. */

extern unsigned char __heap_base;

#define HEAP_CLASSES 31
#define HEADER_BYTES 16

typedef struct free_block { struct free_block* next; } free_block;

static ollix_lock heap_lock;
static free_block* free_lists[HEAP_CLASSES];
static uintptr_t heap_top;

static int class_of(size_t size) {
    int c = 4; /* 16 bytes */
    while (((size_t)1 << c) < size + HEADER_BYTES) c++;
    return c;
}

static void* carve(size_t bytes) {
    if (!heap_top) heap_top = ((uintptr_t)&__heap_base + 15) & ~(uintptr_t)15;
    uintptr_t end = heap_top + bytes;
    if (end < heap_top) return 0;
    uintptr_t have = __builtin_wasm_memory_size(0) * 65536u;
    if (end > have) {
        uintptr_t pages = (end - have + 65535) / 65536;
        if (__builtin_wasm_memory_grow(0, pages) == (size_t)-1) return 0;
    }
    void* block = (void*)heap_top;
    heap_top = end;
    return block;
}

void* ollix_malloc(size_t size) {
    if (size > ((size_t)1 << 30)) return 0;
    int c = class_of(size);
    if (c >= HEAP_CLASSES) return 0;
    ollix_lock_take(&heap_lock);
    unsigned char* block = (unsigned char*)free_lists[c];
    if (block)
        free_lists[c] = free_lists[c]->next;
    else
        block = (unsigned char*)carve((size_t)1 << c);
    ollix_lock_give(&heap_lock);
    if (!block) return 0;
    *(int32_t*)block = c;
    return block + HEADER_BYTES;
}

void* ollix_calloc(size_t count, size_t size) {
    if (size && count > ((size_t)1 << 30) / size) return 0;
    void* p = ollix_malloc(count * size);
    if (p) memset(p, 0, count * size);
    return p;
}

void ollix_mfree(void* pointer) {
    if (!pointer) return;
    unsigned char* block = (unsigned char*)pointer - HEADER_BYTES;
    int c = *(int32_t*)block;
    ollix_lock_take(&heap_lock);
    ((free_block*)block)->next = free_lists[c];
    free_lists[c] = (free_block*)block;
    ollix_lock_give(&heap_lock);
}

/* The heap behind the default ollix_alloc and ollix_free (ollix_start.h). */
static void* runtime_alloc(size_t bytes) {
    return ollix_malloc(bytes);
}
static void runtime_free(void* block) {
    ollix_mfree(block);
}

/* ---- start-up ----------------------------------------------------------------------
 * The sandbox calls _initialize once before ollix_init: the constructors, if the
 * game has any, then the check that the memory can grow. */

extern void __wasm_call_ctors(void);

__attribute__((weak, export_name("_initialize"))) void _initialize(void) {
    __wasm_call_ctors();
    ollix_check_memory_grows();
}

/* ---- threads -----------------------------------------------------------------------
 * The start block lies at the bottom of the thread's own allocation, its stack
 * above it; ollix_thread.s reads the stack top and sets `done` at the very end. */

typedef struct start_block {
    uint32_t stack_top;        /* word 0: read by wasi_thread_start */
    void (*fn)(void*);         /* word 1 */
    void* arg;                 /* word 2 */
    void* tls;                 /* word 3: the thread's TLS block, or 0 */
    volatile int32_t done;     /* word 4: set by wasi_thread_start when fn returned */
    struct start_block* next;  /* the list of blocks to reclaim */
} start_block;

_Static_assert(__builtin_offsetof(start_block, stack_top) == 0, "ollix_thread.s reads word 0");
_Static_assert(__builtin_offsetof(start_block, done) == 16, "ollix_thread.s writes word 4");

extern void __wasm_init_tls(void*);

static ollix_lock thread_lock;
static start_block* thread_blocks;

/* Frees the blocks of threads that have finished. Caller holds thread_lock. */
static void reclaim_stacks(void) {
    start_block** link = &thread_blocks;
    while (*link) {
        start_block* b = *link;
        if (__atomic_load_n(&b->done, __ATOMIC_ACQUIRE)) {
            *link = b->next;
            ollix_mfree(b);
        } else {
            link = &b->next;
        }
    }
}

void ollix_thread_main(int32_t id, start_block* block) {
    (void)id;
    if (block->tls) __wasm_init_tls(block->tls);
    block->fn(block->arg);
}

int32_t ollix_thread_spawn(void (*fn)(void*), void* arg, size_t stack_bytes) {
    if (!stack_bytes) stack_bytes = OLLIX_THREAD_STACK;
    size_t tls_bytes = __builtin_wasm_tls_size();
    size_t tls_align = __builtin_wasm_tls_align();
    if (tls_align < 16) tls_align = 16;
    size_t head = (sizeof(start_block) + tls_align - 1) & ~(tls_align - 1);
    size_t tls_room = (tls_bytes + 15) & ~(size_t)15;

    ollix_lock_take(&thread_lock);
    reclaim_stacks();
    ollix_lock_give(&thread_lock);

    unsigned char* memory = (unsigned char*)ollix_malloc(head + tls_room + stack_bytes);
    if (!memory) return -1;
    start_block* b = (start_block*)memory;
    b->fn = fn;
    b->arg = arg;
    b->tls = tls_bytes ? memory + head : 0;
    b->done = 0;
    b->stack_top = (uint32_t)(uintptr_t)(memory + head + tls_room + stack_bytes) & ~15u;

    int32_t id = ollix_wasi_thread_spawn((int32_t)(uintptr_t)b);
    if (id < 0) {
        ollix_mfree(memory);
        return -1;
    }
    ollix_lock_take(&thread_lock);
    b->next = thread_blocks;
    thread_blocks = b;
    ollix_lock_give(&thread_lock);
    return id;
}

/* ---- formatting --------------------------------------------------------------------- */

static int vformat(char* buf, size_t size, const char* f, va_list ap) {
    size_t n = 0;
#define PUT(ch) do { if (n + 1 < size) buf[n] = (ch); n++; } while (0)
    for (; *f; f++) {
        if (*f != '%') {
            PUT(*f);
            continue;
        }
        f++;
        char pad = ' ';
        int width = 0;
        if (*f == '0') pad = '0', f++;
        while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
        char digits[24];
        int d = 0;
        const char* s = 0;
        switch (*f) {
        case 'd': {
            int32_t v = va_arg(ap, int32_t);
            uint32_t u = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
            do digits[d++] = (char)('0' + u % 10), u /= 10; while (u);
            if (v < 0) digits[d++] = '-';
            break;
        }
        case 'u': {
            uint32_t u = va_arg(ap, uint32_t);
            do digits[d++] = (char)('0' + u % 10), u /= 10; while (u);
            break;
        }
        case 'x': {
            uint32_t u = va_arg(ap, uint32_t);
            do digits[d++] = "0123456789abcdef"[u & 15], u >>= 4; while (u);
            break;
        }
        case 'c': digits[d++] = (char)va_arg(ap, int); break;
        case 's': s = va_arg(ap, const char*); if (!s) s = "(null)"; break;
        case '%': digits[d++] = '%'; break;
        default: return (int)(n < size ? n : size - 1);
        }
        if (s) {
            int len = (int)strlen(s);
            for (int i = len; i < width; i++) PUT(pad);
            while (*s) PUT(*s++);
        } else {
            for (int i = d; i < width; i++) PUT(pad);
            while (d) PUT(digits[--d]);
        }
    }
#undef PUT
    if (size) buf[n < size ? n : size - 1] = 0;
    return (int)(n < size ? n : size - 1);
}

int ollix_format(char* buf, size_t size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vformat(buf, size, format, ap);
    va_end(ap);
    return n;
}

void ollix_logf(const char* format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    int n = vformat(line, sizeof line, format, ap);
    va_end(ap);
    ollix_log(line, n);
}
