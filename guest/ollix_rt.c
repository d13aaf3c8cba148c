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

/* ---- formatting ----------------------------------------------------------------------
 * printf's conversions for guests without a C library: d i u x X o c s p % and
 * f e g (E G), the flags - 0 + space #, a width and a precision (either may be *),
 * and the length modifiers hh h l ll j z t. A conversion it does not know (%n,
 * %Lf, %a, ...) is written as it stands and the rest of the line goes on. */

typedef struct {
    char* buf;
    size_t size;
    size_t n; /* every character formatted, also those past size */
} out_text;

enum { F_LEFT = 1, F_ZERO = 2, F_PLUS = 4, F_SPACE = 8, F_ALT = 16 };

static void put(out_text* o, char c) {
    if (o->n + 1 < o->size) o->buf[o->n] = c;
    o->n++;
}

static void put_repeated(out_text* o, char c, int count) {
    while (count-- > 0) put(o, c);
}

/* One field: the sign or prefix, `zeros` zeros, the body, padded to `width`. */
static void put_field(out_text* o, const char* prefix, const char* body, int length, int zeros, int width,
                      int flags) {
    int total = (int)strlen(prefix) + zeros + length;
    if (!(flags & (F_LEFT | F_ZERO))) put_repeated(o, ' ', width - total);
    while (*prefix) put(o, *prefix++);
    if ((flags & (F_LEFT | F_ZERO)) == F_ZERO) put_repeated(o, '0', width - total);
    put_repeated(o, '0', zeros);
    for (int i = 0; i < length; i++) put(o, body[i]);
    if (flags & F_LEFT) put_repeated(o, ' ', width - total);
}

static const char* sign_of(int negative, int flags) {
    return negative ? "-" : (flags & F_PLUS) ? "+" : (flags & F_SPACE) ? " " : "";
}

static uint64_t powers_of_ten[18];

/* The decimal digits of v (>= 0, < 1e18) with `decimals` (at most 17) after the
 * point, rounded to nearest; into d, which holds 40 bytes. Its length. */
static int fixed_digits(double v, int decimals, int alt, char* d) {
    if (!powers_of_ten[0]) {
        powers_of_ten[0] = 1;
        for (int i = 1; i < 18; i++) powers_of_ten[i] = powers_of_ten[i - 1] * 10;
    }
    uint64_t whole = (uint64_t)v, scale = powers_of_ten[decimals];
    /* The fraction times the scale exactly, as hi + lo (Dekker's product: no
     * rounding hides which side of a half it lies on). */
    double a = v - (double)whole, b = (double)scale, hi = a * b;
    double ta = 134217729.0 * a, ah = ta - (ta - a), al = a - ah;
    double tb = 134217729.0 * b, bh = tb - (tb - b), bl = b - bh;
    double lo = ((ah * bh - hi) + ah * bl + al * bh) + al * bl;
    uint64_t part = (uint64_t)hi;
    double beyond_half = (hi - (double)part) - 0.5;
    int odd = (int)((decimals ? part : whole) & 1);
    if (beyond_half > 0 || (beyond_half == 0 && (lo > 0 || (lo == 0 && odd)))) part++; /* a tie to even, as printf */
    if (part >= scale) part -= scale, whole++;
    char reversed[20];
    int r = 0, n = 0;
    do reversed[r++] = (char)('0' + whole % 10), whole /= 10; while (whole);
    while (r) d[n++] = reversed[--r];
    if (decimals || alt) d[n++] = '.';
    for (int i = decimals - 1; i >= 0; i--) d[n++] = (char)('0' + part / powers_of_ten[i] % 10);
    return n;
}

/* v (> 0, finite) as m * 10^e with 1 <= m < 10, rounded to `decimals` decimals. */
static double scaled(double v, int decimals, int* e) {
    *e = 0;
    while (v >= 10) v /= 10, (*e)++;
    while (v < 1) v *= 10, (*e)--;
    double half = 0.5;
    for (int i = 0; i < decimals; i++) half /= 10;
    if (v + half >= 10) v /= 10, (*e)++;
    return v;
}

/* %f %e %g (and %E %G) of v. */
static void put_float(out_text* o, double v, char conversion, int precision, int width, int flags) {
    int negative = __builtin_signbit(v) != 0;
    if (negative) v = -v;
    int upper = conversion == 'E' || conversion == 'G' || conversion == 'F';
    if (v != v || v > __DBL_MAX__) {
        const char* word = v != v ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        put_field(o, sign_of(negative, flags), word, 3, 0, width, flags & ~F_ZERO);
        return;
    }
    if (precision < 0) precision = 6;
    char lower = (char)(conversion | 0x20);
    int e = 0, exponent_form = lower == 'e';
    if (lower == 'g') {
        int p = precision ? precision : 1;
        if (v > 0) scaled(v, p - 1, &e);
        exponent_form = !(e < p && e >= -4);
        precision = exponent_form ? p - 1 : p - 1 - e;
    }
    if (!exponent_form && v >= 1e18) exponent_form = lower != 'f' ? 1 : 2; /* 2: %f of a large value */
    int shown = precision > 17 ? 17 : precision; /* a double holds no more digits than that */
    char d[64];
    int n;
    if (exponent_form) {
        double m = v > 0 ? scaled(v, shown, &e) : 0;
        n = fixed_digits(m, shown, flags & F_ALT, d);
        if (exponent_form == 2) { /* the digits of m, then zeros up to the point (no width) */
            char whole[64];
            int w = 0;
            for (int i = 0; i < n; i++)
                if (d[i] != '.') whole[w++] = d[i];
            put_field(o, sign_of(negative, flags), whole, w < e + 1 ? w : e + 1, 0, 0, 0);
            put_repeated(o, '0', e + 1 - w);
            if (precision || (flags & F_ALT)) put(o, '.');
            put_repeated(o, '0', precision);
            return;
        }
    } else {
        n = fixed_digits(v, shown, flags & F_ALT, d);
    }
    if (lower == 'g' && !(flags & F_ALT) && shown > 0) { /* %g drops the trailing zeros */
        while (d[n - 1] == '0') n--;
        if (d[n - 1] == '.') n--;
    }
    int extra = lower == 'g' && !(flags & F_ALT) ? 0 : precision - shown;
    while (extra-- > 0 && n < (int)sizeof d - 8) d[n++] = '0';
    if (exponent_form) {
        int magnitude = e < 0 ? -e : e;
        d[n++] = upper ? 'E' : 'e';
        d[n++] = e < 0 ? '-' : '+';
        if (magnitude >= 100) d[n++] = (char)('0' + magnitude / 100);
        d[n++] = (char)('0' + magnitude / 10 % 10);
        d[n++] = (char)('0' + magnitude % 10);
    }
    put_field(o, sign_of(negative, flags), d, n, 0, width, flags);
}

/* An integer conversion of `u` (its magnitude) in base 8, 10 or 16. */
static void put_integer(out_text* o, uint64_t u, int negative, char conversion, int precision, int width,
                        int flags) {
    const char* digits = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    unsigned base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X' || conversion == 'p') ? 16 : 10;
    char reversed[24], d[24];
    int r = 0, n = 0;
    if (u || precision != 0)
        do reversed[r++] = digits[u % base], u /= base; while (u);
    while (r) d[n++] = reversed[--r];
    const char* prefix = base == 10 ? sign_of(negative, flags) : "";
    if (conversion == 'p' || ((flags & F_ALT) && base == 16 && n && !(n == 1 && d[0] == '0')))
        prefix = conversion == 'X' ? "0X" : "0x";
    int zeros = precision > n ? precision - n : 0;
    if ((flags & F_ALT) && base == 8 && !zeros && (!n || d[0] != '0')) zeros = 1;
    put_field(o, prefix, d, n, zeros, width, precision >= 0 ? flags & ~F_ZERO : flags);
}

static void vformat(out_text* o, const char* f, va_list ap) {
    while (*f) {
        if (*f != '%') {
            put(o, *f++);
            continue;
        }
        const char* start = f++;
        int flags = 0, width = 0, precision = -1;
        for (;; f++) {
            if (*f == '-') flags |= F_LEFT;
            else if (*f == '0') flags |= F_ZERO;
            else if (*f == '+') flags |= F_PLUS;
            else if (*f == ' ') flags |= F_SPACE;
            else if (*f == '#') flags |= F_ALT;
            else break;
        }
        if (*f == '*') {
            width = va_arg(ap, int);
            if (width < 0) flags |= F_LEFT, width = -width;
            f++;
        }
        while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
        if (*f == '.') {
            precision = 0;
            if (*++f == '*') {
                precision = va_arg(ap, int);
                f++;
            }
            while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
        }
        int wide = 0; /* 64-bit integers: ll, j */
        if (f[0] == 'h') f += f[1] == 'h' ? 2 : 1;
        else if (f[0] == 'l' && f[1] == 'l') f += 2, wide = 1;
        else if (f[0] == 'j') f++, wide = 1;
        else if (f[0] == 'l' || f[0] == 'z' || f[0] == 't') f++; /* 32 bits here */
        char c = *f;
        if (c == 'd' || c == 'i') {
            int64_t v = wide ? va_arg(ap, int64_t) : va_arg(ap, int32_t);
            put_integer(o, v < 0 ? 0 - (uint64_t)v : (uint64_t)v, v < 0, 'd', precision, width, flags);
        } else if (c == 'u' || c == 'x' || c == 'X' || c == 'o') {
            uint64_t v = wide ? va_arg(ap, uint64_t) : va_arg(ap, uint32_t);
            put_integer(o, v, 0, c, precision, width, flags);
        } else if (c == 'p') {
            put_integer(o, (uintptr_t)va_arg(ap, void*), 0, 'p', -1, width, flags & F_LEFT);
        } else if (c == 'f' || c == 'F' || c == 'e' || c == 'E' || c == 'g' || c == 'G') {
            put_float(o, va_arg(ap, double), c, precision, width, flags);
        } else if (c == 'c') {
            char ch = (char)va_arg(ap, int);
            put_field(o, "", &ch, 1, 0, width, flags & F_LEFT);
        } else if (c == 's') {
            const char* s = va_arg(ap, const char*);
            if (!s) s = "(null)";
            int length = 0;
            while (s[length] && (precision < 0 || length < precision)) length++;
            put_field(o, "", s, length, 0, width, flags & F_LEFT);
        } else if (c == '%') {
            put(o, '%');
        } else {
            /* Not one it knows: as written, up to the character that ended it. */
            while (start < f) put(o, *start++);
            if (!c) break;
            put(o, c);
        }
        f++;
    }
    if (o->size) o->buf[o->n < o->size ? o->n : o->size - 1] = 0;
}

int ollix_format(char* buf, size_t size, const char* format, ...) {
    out_text o = {buf, size, 0};
    va_list ap;
    va_start(ap, format);
    vformat(&o, format, ap);
    va_end(ap);
    return (int)(o.n < size ? o.n : size ? size - 1 : 0);
}

#define LOG_LINE_BYTES 4096 /* the most one log record carries */

/* Sends a line, in pieces of a log record each when it is longer. */
static void send_line(const char* text, size_t n) {
    do {
        size_t piece = n < LOG_LINE_BYTES ? n : LOG_LINE_BYTES;
        ollix_log(text, (int32_t)piece);
        text += piece;
        n -= piece;
    } while (n);
}

void ollix_logf(const char* format, ...) {
    char line[512];
    out_text o = {line, sizeof line, 0};
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    vformat(&o, format, ap);
    va_end(ap);
    if (o.n < sizeof line) {
        send_line(line, o.n);
    } else {
        /* Longer than the line on the stack: formatted again on the heap, all of it. */
        char* whole = (char*)ollix_malloc(o.n + 1);
        if (whole) {
            out_text all = {whole, o.n + 1, 0};
            vformat(&all, format, again);
            send_line(whole, all.n);
            ollix_mfree(whole);
        } else {
            memcpy(line + sizeof line - 4, "...", 4); /* no memory for the rest: said, not hidden */
            send_line(line, sizeof line - 1);
        }
    }
    va_end(again);
}
