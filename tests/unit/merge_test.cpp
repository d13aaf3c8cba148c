// tests/unit/merge_test.cpp: the queue of input records, which merges a record
// (by the rules of the record table, records_test.cpp) only into the tail still
// in the list.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "standard_input.h"
#include "record_cases.h"

// The sandbox's own names, as its tests and benchmarks use them.
using namespace mallowbox;

namespace {

// The queue with the main loop's taking of the list, in one process (started
// as the sandbox starts, sandbox_env.cpp).
struct queue_fixture : ::testing::Test {
    void SetUp() override {
        g_queue_head = g_queue_tail = nullptr;
        g_pending = 0;
    }
    void TearDown() override { free_list(take()); }

    static void push(record_header h) {
        queued_record* node = (queued_record*)calloc(1, sizeof(queued_record));
        node->header = h;
        queue_record(node);
    }
    static queued_record* take() { return take_queue(); }
    static std::vector<record_header> headers(queued_record* n) {
        std::vector<record_header> out;
        for (; n; n = n->next) out.push_back(n->header);
        return out;
    }
    static void free_list(queued_record* n) {
        while (n) {
            queued_record* next = n->next;
            free(n->payload);
            free(n);
            n = next;
        }
    }
};

}  // namespace

TEST_F(queue_fixture, RunsOfLikeRecordsBecomeOneNode) {
    push(rec(IN_DELTA, 0, 0, 30000, 1));
    push(rec(IN_DELTA, 0, 0, 2767, 1));
    push(rec(IN_DELTA, 0, 0, 1, 0));  // would leave the range: a node of its own
    push(rec(IN_KEYED_VALUE, 0, 2, 10, 5));
    push(rec(IN_KEYED_VALUE, 0, 2, 20, 5));
    push(rec(IN_KEYED_VALUE, 0, 2, 30, 6));
    EXPECT_EQ(g_pending.load(), 4);  // merges raise no count
    EXPECT_EQ(g_queue_event->flag, 1);
    queued_record* list = take();
    std::vector<record_header> got = headers(list);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(same(got[0], rec(IN_DELTA, 0, 0, 32767, 2)));
    EXPECT_TRUE(same(got[1], rec(IN_DELTA, 0, 0, 1, 0)));
    EXPECT_TRUE(same(got[2], rec(IN_KEYED_VALUE, 0, 2, 20, 5)));
    EXPECT_TRUE(same(got[3], rec(IN_KEYED_VALUE, 0, 2, 30, 6)));
    free_list(list);
}

TEST_F(queue_fixture, ARecordAfterTheListWasTakenStartsANewList) {
    push(rec(IN_DELTA, 0, 0, 5, 5));
    queued_record* taken = take();  // the main loop now owns this node
    push(rec(IN_DELTA, 0, 0, 1, 1));
    std::vector<record_header> fresh = headers(g_queue_head);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_TRUE(same(fresh[0], rec(IN_DELTA, 0, 0, 1, 1)));
    EXPECT_TRUE(same(taken->header, rec(IN_DELTA, 0, 0, 5, 5)));  // untouched
    EXPECT_EQ(g_pending.load(), 2);
    free_list(taken);
}
