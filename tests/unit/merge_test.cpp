// tests/unit/merge_test.cpp: the merge rules of queued input records, and the
// queue that applies them only to the tail still in the list.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "mallowbox.h"

namespace {

record_header rec(uint8_t type, uint8_t sub, uint16_t len, int16_t a, int16_t b) {
    return record_header{type, sub, len, a, b};
}

bool same(const record_header& x, const record_header& y) {
    return x.type == y.type && x.sub == y.sub && x.len == y.len && x.a == y.a && x.b == y.b;
}

}  // namespace

TEST(MergeRules, Table) {
    struct {
        const char* what;
        record_header tail, incoming;
        bool merged;
        record_header after;  // the tail afterwards
    } cases[] = {
        {"deltas sum", rec(IN_DELTA, 0, 0, 30000, 1), rec(IN_DELTA, 0, 0, 2767, 1), true, rec(IN_DELTA, 0, 0, 32767, 2)},
        {"a delta sum past 32767 appends", rec(IN_DELTA, 0, 0, 32767, 2), rec(IN_DELTA, 0, 0, 1, 0), false,
         rec(IN_DELTA, 0, 0, 32767, 2)},
        {"a delta sum below -32768 appends", rec(IN_DELTA, 0, 0, 5, -32768), rec(IN_DELTA, 0, 0, 1, -1), false,
         rec(IN_DELTA, 0, 0, 5, -32768)},
        {"delta sums at both edges merge", rec(IN_DELTA, 0, 0, -32000, 32000), rec(IN_DELTA, 0, 0, -768, 767), true,
         rec(IN_DELTA, 0, 0, -32768, 32767)},
        {"deltas keep the first sub and len", rec(IN_DELTA, 1, 10, 5, 5), rec(IN_DELTA, 2, 20, 1, 1), true,
         rec(IN_DELTA, 1, 10, 6, 6)},
        {"keyed value, same key", rec(IN_KEYED_VALUE, 3, 2, 10, 5), rec(IN_KEYED_VALUE, 9, 2, 20, 5), true,
         rec(IN_KEYED_VALUE, 3, 2, 20, 5)},
        {"keyed value, other b", rec(IN_KEYED_VALUE, 0, 2, 10, 5), rec(IN_KEYED_VALUE, 0, 2, 20, 6), false,
         rec(IN_KEYED_VALUE, 0, 2, 10, 5)},
        {"keyed value, other len", rec(IN_KEYED_VALUE, 0, 2, 10, 5), rec(IN_KEYED_VALUE, 0, 3, 20, 5), false,
         rec(IN_KEYED_VALUE, 0, 2, 10, 5)},
        {"keyed pair, same key", rec(IN_KEYED_PAIR, 4, 7, 1, 2), rec(IN_KEYED_PAIR, 4, 7, 3, 4), true,
         rec(IN_KEYED_PAIR, 4, 7, 3, 4)},
        {"keyed pair, other sub", rec(IN_KEYED_PAIR, 4, 7, 1, 2), rec(IN_KEYED_PAIR, 5, 7, 3, 4), false,
         rec(IN_KEYED_PAIR, 4, 7, 1, 2)},
        {"keyed pair, other len", rec(IN_KEYED_PAIR, 4, 7, 1, 2), rec(IN_KEYED_PAIR, 4, 8, 3, 4), false,
         rec(IN_KEYED_PAIR, 4, 7, 1, 2)},
        {"different types never merge", rec(IN_DELTA, 0, 0, 1, 1), rec(IN_KEYED_VALUE, 0, 0, 1, 1), false,
         rec(IN_DELTA, 0, 0, 1, 1)},
        {"pass-through types never merge", rec(4, 1, 100, 1, 1), rec(4, 1, 100, 1, 1), false, rec(4, 1, 100, 1, 1)},
        {"resize never merges", rec(IN_RESIZE, 0, 0, 10, 10), rec(IN_RESIZE, 0, 0, 20, 20), false,
         rec(IN_RESIZE, 0, 0, 10, 10)},
        {"data never merges", rec(IN_DATA, 0, 0, 0, 0), rec(IN_DATA, 0, 0, 0, 0), false, rec(IN_DATA, 0, 0, 0, 0)},
        {"quit never merges", rec(IN_QUIT, 0, 0, 0, 0), rec(IN_QUIT, 0, 0, 0, 0), false, rec(IN_QUIT, 0, 0, 0, 0)},
    };
    for (auto& c : cases) {
        record_header tail = c.tail;
        EXPECT_EQ(merge_record(&tail, c.incoming), c.merged) << c.what;
        EXPECT_TRUE(same(tail, c.after)) << c.what;
    }
}

namespace {

// The queue with the main loop's taking of the list, in one process.
struct queue_fixture : ::testing::Test {
    void SetUp() override {
        static queue_event event;
        pthread_mutex_init(&event.mutex, nullptr);
        pthread_cond_init(&event.cond, nullptr);
        g_queue_event = &event;
        pthread_mutex_init(&g_queue_lock, nullptr);
        g_queue_head = g_queue_tail = nullptr;
        g_pending = 0;
    }
    void TearDown() override { free_list(take()); }

    static void push(record_header h) {
        event_node* node = (event_node*)calloc(1, sizeof(event_node));
        node->header = h;
        queue_record(node);
    }
    static event_node* take() { return take_queue(); }
    static std::vector<record_header> headers(event_node* n) {
        std::vector<record_header> out;
        for (; n; n = n->next) out.push_back(n->header);
        return out;
    }
    static void free_list(event_node* n) {
        while (n) {
            event_node* next = n->next;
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
    event_node* list = take();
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
    event_node* taken = take();  // the main loop now owns this node
    push(rec(IN_DELTA, 0, 0, 1, 1));
    std::vector<record_header> fresh = headers(g_queue_head);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_TRUE(same(fresh[0], rec(IN_DELTA, 0, 0, 1, 1)));
    EXPECT_TRUE(same(taken->header, rec(IN_DELTA, 0, 0, 5, 5)));  // untouched
    EXPECT_EQ(g_pending.load(), 2);
    free_list(taken);
}
