// sandbox/guest_memory.cpp: what a guest may hold beside its shared memory. Each
// store's limits, and the one budget that all of the guest's stores draw on
// together: every memory the engine makes for the guest (memories a module
// defines, and each store's GC heap) is charged as it is made and as it grows,
// and each store's tables are charged at their limit while the store lives.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include <new>

#include "guest_memory.h"
#include "threads.h"

namespace mallowbox {

// Beside the shared memory (at most 1 GiB by its own rule, and made without
// the engine's memory creator), everything the guest holds counts against this,
// over all its stores at once: its own memories and GC heaps as they grow, and
// each store's tables at their limit. The per-store limits alone let 65 stores
// hold 2 GiB of memories each, and a GC heap of 1 GiB.
constexpr uint64_t GUEST_BUDGET_BYTES = 1ull << 30;

// A table's elements are the functions called through pointers: clang makes
// one such table, and the largest real programs put a few hundred thousand
// functions in it. The store limiter bounds each table and their count; the
// budget is charged for both tables full, as nothing tells us when one grows.
constexpr int64_t STORE_MAX_TABLE_ELEMENTS = 1 << 19;
constexpr int64_t STORE_MAX_TABLES = 2;
constexpr int64_t STORE_MAX_MEMORIES = 2;   // of its own; the shared memory is not counted
constexpr int64_t STORE_MAX_INSTANCES = 1;  // the guest's own instance
// What an element costs: a funcref element is a pointer (2^20 of them, grown
// and filled, leave 8.1 MiB resident in wasmtime 51; other references take 4).
constexpr uint64_t TABLE_ELEMENT_BYTES = 8;
constexpr uint64_t STORE_TABLE_BYTES = STORE_MAX_TABLES * STORE_MAX_TABLE_ELEMENTS * TABLE_ELEMENT_BYTES;
// The main store's and 64 threads' tables take 520 MiB at most: a guest with all
// its threads keeps 504 MiB for memories of its own and GC heaps.
static_assert((THREADS_MAX + 1) * STORE_TABLE_BYTES <= GUEST_BUDGET_BYTES * 3 / 4,
              "the stores' tables must leave the budget room for memories");

static std::atomic<uint64_t> s_charged{0};  // of GUEST_BUDGET_BYTES, by any thread
static size_t s_host_page;                  // the system's page size, set with the engine

// One memory made by memory_new: [base, base + capacity) is reserved for it,
// with guard bytes after, and the first `charged` bytes are accessible.
struct guest_memory {
    uint8_t* base;
    size_t size;      // the memory's size, as the guest sees it
    size_t charged;   // size rounded up to whole host pages: what the budget gave
    size_t capacity;  // how far it may grow without moving
    size_t mapped;    // capacity and the guard bytes
};

static bool charge(uint64_t bytes) {
    uint64_t now = s_charged.load();
    do {
        if (bytes > GUEST_BUDGET_BYTES - now) return false;
    } while (!s_charged.compare_exchange_weak(now, now + bytes));
    return true;
}

static void refund(uint64_t bytes) {
    s_charged.fetch_sub(bytes);
}

static size_t whole_pages(size_t bytes) {
    return (bytes + s_host_page - 1) / s_host_page * s_host_page;
}

static uint8_t* memory_get(void* env, size_t* size, size_t* capacity) {
    guest_memory* memory = (guest_memory*)env;
    *size = memory->size;
    *capacity = memory->capacity;
    return memory->base;
}

// A refused grow is an error here, which the engine turns into -1 for memory.grow
// (the store limiter does not trap on it) and into a trap for a GC allocation.
static wasmtime_error_t* memory_grow(void* env, size_t new_size) {
    guest_memory* memory = (guest_memory*)env;
    if (new_size > memory->capacity) return wasmtime_error_new("a guest memory can't move");
    size_t pages = whole_pages(new_size);
    if (pages > memory->charged) {
        if (!charge(pages - memory->charged)) return wasmtime_error_new("the guest's memory budget is spent");
        if (mprotect(memory->base + memory->charged, pages - memory->charged, PROT_READ | PROT_WRITE) != 0) {
            refund(pages - memory->charged);
            return wasmtime_error_new("a guest memory can't grow");
        }
        memory->charged = pages;
    }
    if (new_size > memory->size) memory->size = new_size;
    return nullptr;
}

// When the store that held the memory is deleted.
static void memory_free(void* env) {
    guest_memory* memory = (guest_memory*)env;
    munmap(memory->base, memory->mapped);
    refund(memory->charged);
    delete memory;
}

// The engine's code for a memory relies on its reservation and guard bytes being
// mapped (inaccessible) behind it, and on it never moving within that reservation.
// Without a reservation the memory may move, but it never needs to: no memory can
// grow past the budget.
static wasmtime_error_t* memory_new(void*, const wasmtime_memory_request_t* request,
                                    wasmtime_linear_memory_t* out) {
    size_t capacity = request->reserved_size_in_bytes;
    if (capacity == 0)
        capacity = whole_pages(request->maximum < GUEST_BUDGET_BYTES ? request->maximum : GUEST_BUDGET_BYTES);
    size_t pages = whole_pages(request->minimum);
    if (pages > capacity || request->guard_size_in_bytes > SIZE_MAX - capacity)
        return wasmtime_error_new("a guest memory is too large");
    if (!charge(pages)) return wasmtime_error_new("the guest's memory budget is spent");
    guest_memory* memory = new (std::nothrow) guest_memory;
    size_t mapped = capacity + request->guard_size_in_bytes;
    void* base = memory ? mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                        : MAP_FAILED;
    if (base == MAP_FAILED || (pages && mprotect(base, pages, PROT_READ | PROT_WRITE) != 0)) {
        if (base != MAP_FAILED) munmap(base, mapped);
        delete memory;
        refund(pages);
        return wasmtime_error_new("a guest memory can't be mapped");
    }
    *memory = guest_memory{(uint8_t*)base, request->minimum, pages, capacity, mapped};
    out->env = memory;
    out->get_memory = memory_get;
    out->grow_memory = memory_grow;
    out->finalizer = memory_free;
    return nullptr;
}

void budget_guest_memories(wasm_config_t* config) {
    s_host_page = (size_t)sysconf(_SC_PAGESIZE);
    wasmtime_memory_creator_t creator = {nullptr, memory_new, nullptr};
    wasmtime_config_host_memory_creator_set(config, &creator);
}

void limit_store(wasmtime_store_t* store) {
    // No one memory or GC heap may pass the budget: the limiter refuses it before we are asked.
    wasmtime_store_limiter(store, (int64_t)GUEST_BUDGET_BYTES, STORE_MAX_TABLE_ELEMENTS, STORE_MAX_INSTANCES,
                           STORE_MAX_TABLES, STORE_MAX_MEMORIES);
}

bool reserve_store_tables() {
    return charge(STORE_TABLE_BYTES);
}

void release_store_tables() {
    refund(STORE_TABLE_BYTES);
}

}  // namespace mallowbox
