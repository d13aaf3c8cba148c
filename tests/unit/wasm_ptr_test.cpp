// tests/unit/wasm_ptr_test.cpp: the one rule for guest memory, on the pure range
// test and on a real shared memory that grows.
#include <gtest/gtest.h>

#include "guest.h"
#include "startup.h"

// The sandbox's own names, as its tests and benchmarks use them.
using namespace mallowbox;

TEST(GuestRange, AcceptsExactlyTheRangesInside) {
    uint8_t* base = (uint8_t*)0x10000;
    const uint64_t size = 65536;
    struct {
        uint32_t offset;
        uint64_t length;
        bool inside;
    } cases[] = {
        {0, 0, true},
        {0, size, true},
        {0, size + 1, false},
        {(uint32_t)size, 0, true},       // a zero length at the very end
        {(uint32_t)size, 1, false},
        {(uint32_t)size - 4, 4, true},
        {(uint32_t)size - 4, 5, false},
        {(uint32_t)size + 1, 0, false},
        {0xFFFFFFFFu, 2, false},          // the sum is formed in 64 bits: no wrap
        {1, UINT64_MAX, false},
        {0, UINT64_MAX, false},
    };
    for (auto& c : cases) {
        uint8_t* got = guest_range(base, size, c.offset, c.length);
        if (c.inside)
            EXPECT_EQ(got, base + c.offset) << c.offset << "+" << c.length;
        else
            EXPECT_EQ(got, nullptr) << c.offset << "+" << c.length;
    }
}

TEST(WasmPtr, FollowsTheSharedMemoryAsItGrows) {
    wasm_memorytype_t* shared = nullptr;
    ASSERT_EQ(wasmtime_memorytype_new(1, true, 4, false, true, 16, &shared), nullptr);
    wasmtime_sharedmemory_t* memory = nullptr;
    ASSERT_EQ(wasmtime_sharedmemory_new(g_engine, shared, &memory), nullptr);  // sandbox_env.cpp's engine
    g_memory = memory;

    uint8_t* base = wasmtime_sharedmemory_data(memory);
    const uint32_t page = 65536;
    EXPECT_EQ(wasm_ptr(page, 0), base + page);
    EXPECT_EQ(wasm_ptr(page - 4, 5), nullptr);
    EXPECT_EQ(wasm_ptr(0xFFFFFFFFu, 2), nullptr);
    EXPECT_EQ(wasm_ptr(0, page), base);

    uint64_t before = 0;
    ASSERT_EQ(wasmtime_sharedmemory_grow(memory, 1, &before), nullptr);
    EXPECT_EQ(before, 1u);
    EXPECT_EQ(wasm_ptr(page - 4, 5), base + page - 4);  // valid now, and stays valid
    EXPECT_EQ(wasm_ptr(2 * page, 0), base + 2 * page);
    EXPECT_EQ(wasm_ptr(2 * page, 1), nullptr);

    g_memory = nullptr;
    EXPECT_EQ(wasm_ptr(0, 0), nullptr);  // no memory: nothing is usable
    wasmtime_sharedmemory_delete(memory);
    wasm_memorytype_delete(shared);
}
