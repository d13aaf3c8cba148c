// tests/e2e/link_loop_test.cpp: input records through the real input thread and
// main loop: delivery order and widening, data records and ollix_alloc's answers,
// merging behind a busy guest, flow-control grants, the ends of the loop, a
// broken output pipe and input that ends inside a record.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"
#include "probe.h"

namespace {

// The texts of the next log lines until one equals `last` (included); stops
// early on timeout.
std::vector<std::string> logs_until(running& r, const std::string& last, int timeout_ms = 5000) {
    std::vector<std::string> got;
    for (;;) {
        std::string line = r.next_log(timeout_ms);
        if (line == "<none>") break;
        got.push_back(line);
        if (line == last) break;
    }
    return got;
}


// Starts the probe with every ollix_update logging "update <n>"; the pass of
// that command is update 2.
bool begin_counting(probe& p) {
    return p.begin() && p.command(PROBE_UPDATE_MODE, {1}, "", "ok") && p.next_log() == "update 2";
}

}  // namespace

TEST(Delivery, RecordsArriveInOrderWithTheirFieldsWidened) {
    probe p;
    ASSERT_TRUE(p.begin());
    sandbox_send(p.s, 4, 1, 100, -1, 2);             // 8 bytes long whatever its len says
    sandbox_send(p.s, 255, 255, 65535, -32768, 32767);
    sandbox_send(p.s, IN_RESIZE, 0, 0, -1, 480);     // a = 0xFFFF on the wire
    sandbox_send(p.s, 0, 0, 0, 0, 0);
    sandbox_send(p.s, IN_KEYED_PAIR, 9, 3, 7, 8);
    std::vector<std::string> got = logs_until(p, "input 13 9 3 7 8");
    std::vector<std::string> want = {"input 4 1 100 -1 2", "input 255 255 65535 -32768 32767", "resize -1 480",
                                     "input 0 0 0 0 0", "input 13 9 3 7 8"};
    EXPECT_EQ(got, want);
    EXPECT_EQ(p.finish().code, 0);
}

TEST(Delivery, DataRecordsAndTheAnswersOfOllixAlloc) {
    probe p;
    ASSERT_TRUE(p.begin());
    // Length 0 still gets a buffer, ollix_on_data(buffer, 0) and ollix_free.
    ASSERT_TRUE(p.command(PROBE_ALLOC_MODE, {3}, "", "ok"));
    sandbox_send(p.s, IN_DATA, 0, 0, 0, 0);
    EXPECT_EQ(logs_until(p, "free"), (std::vector<std::string>{"data 0", "free"}));

    // ollix_alloc answering 0: neither ollix_on_data nor ollix_free.
    sandbox_send(p.s, 200, 0, 0, 0, 0);
    ASSERT_EQ(p.next_log(), "reset");
    ASSERT_TRUE(p.command(PROBE_ALLOC_MODE, {1}, "", "ok"));
    sandbox_send_data(p.s, "abcd");
    sandbox_send(p.s, 200, 0, 0, 0, 0);
    EXPECT_EQ(logs_until(p, "reset"), (std::vector<std::string>{"reset"}));

    // An address whose range runs past the memory: no copy, no ollix_on_data,
    // but the buffer is handed back.
    uint32_t size = p.memory_size();
    ASSERT_TRUE(p.command(PROBE_ALLOC_MODE, {2, (int32_t)(size - 3)}, "", "ok"));
    sandbox_send_data(p.s, "abcd");
    sandbox_send(p.s, 200, 0, 0, 0, 0);
    EXPECT_EQ(logs_until(p, "reset"), (std::vector<std::string>{"free", "reset"}));

    // An address inside: the bytes land exactly there.
    ASSERT_TRUE(p.command(PROBE_ALLOC_MODE, {2, (int32_t)p.scratch}, "", "ok"));
    sandbox_send_data(p.s, "wxyz");
    sandbox_send(p.s, 200, 0, 0, 0, 0);
    EXPECT_EQ(logs_until(p, "reset"), (std::vector<std::string>{"data 4", "free", "reset"}));
    EXPECT_EQ(p.peek(p.scratch, 4).value_or(""), "wxyz");
}

TEST(Delivery, RecordsOfUnknownTypesAreDroppedWithoutOllixOnInput) {
    running r;
    ASSERT_TRUE(r.start("loop_no_input"));
    for (int type : {0, 1, 4, 50, 255}) sandbox_send(r.s, (uint8_t)type, 0, 0, 0, 0);
    // Each burst gives passes that log input_pending; once everything was
    // taken up it reads 0 (the drops were counted down too).
    std::string line;
    for (int i = 0; i < 6 && (line = r.next_log(2000)) == "1"; i++) {
    }
    EXPECT_EQ(line, "0");
    EXPECT_EQ(sandbox_stderr(r.s), "");
    // After the end of input it answers 1 for good.
    EXPECT_EQ(r.finish().code, 0);
}

TEST(Delivery, FailingExportsAreReportedAndTheLoopGoesOn) {
    running r;
    ASSERT_TRUE(r.start("loop_exports_fail"));
    sandbox_send(r.s, 4, 0, 0, 0, 0);                 // ollix_on_input traps
    sandbox_send(r.s, IN_RESIZE, 0, 0, 1, 2);         // ollix_on_resize has the wrong signature
    sandbox_send(r.s, IN_DATA, 0, 1, 0, 0, "x", 1);   // ollix_alloc traps: dropped, no ollix_free
    sandbox_send(r.s, IN_DATA, 0, 2, 0, 0, "yz", 2);  // ollix_on_data traps, ollix_free follows
    ASSERT_TRUE(sandbox_wait_stderr(r.s, "mallowbox: ollix_on_data", 5000));
    std::string line;
    std::vector<std::string> logs;
    while ((line = r.next_log(1000)) != "<none>") logs.push_back(line);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "f"), 1);  // only the delivered data is freed
    EXPECT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), "u");                              // the loop still runs
    std::string err = sandbox_stderr(r.s);
    size_t input = err.find("mallowbox: ollix_on_input: "), resize = err.find("mallowbox: ollix_on_resize: "),
           alloc = err.find("mallowbox: ollix_alloc: "), data = err.find("mallowbox: ollix_on_data: ");
    EXPECT_NE(input, std::string::npos) << err;
    EXPECT_NE(resize, std::string::npos) << err;
    EXPECT_NE(alloc, std::string::npos) << err;
    EXPECT_NE(data, std::string::npos) << err;
    EXPECT_TRUE(input < resize && resize < alloc && alloc < data) << err;
    EXPECT_EQ(r.finish().code, 0);
}

TEST(Merging, ABurstBehindABusyGuestIsMergedIntoTheTail) {
    probe p;
    ASSERT_TRUE(p.begin());
    sandbox_send_data(p.s, probe_command(PROBE_SPIN, {500}));
    ASSERT_EQ(p.next_log(), "spin");
    // While ollix_on_data spins, these queue up behind it.
    for (int i = 0; i < 10; i++) sandbox_send(p.s, IN_DELTA, (uint8_t)i, (uint16_t)i, 1, -2);
    sandbox_send(p.s, IN_DELTA, 0, 0, 32767, 0);       // the sum would leave the range
    sandbox_send(p.s, IN_KEYED_VALUE, 1, 7, 10, 3);
    sandbox_send(p.s, IN_KEYED_VALUE, 2, 7, 20, 3);    // same key (len 7, b 3)
    sandbox_send(p.s, IN_KEYED_VALUE, 2, 7, 30, 4);    // another key
    sandbox_send(p.s, IN_KEYED_PAIR, 5, 6, 1, 1);
    sandbox_send(p.s, IN_KEYED_PAIR, 5, 6, 2, 2);
    sandbox_send(p.s, 4, 0, 0, 1, 1);
    sandbox_send(p.s, 4, 0, 0, 1, 1);                  // pass-through: never merged
    std::vector<std::string> got = logs_until(p, "input 4 0 0 1 1");
    got.push_back(p.next_log());
    std::vector<std::string> want = {"spun",
                                     "input 3 0 0 10 -20",
                                     "input 3 0 0 32767 0",
                                     "input 12 1 7 20 3",
                                     "input 12 2 7 30 4",
                                     "input 13 5 6 2 2",
                                     "input 4 0 0 1 1",
                                     "input 4 0 0 1 1"};
    EXPECT_EQ(got, want);
}

TEST(Grants, GrantsReplaceTheAllowanceAndWakeNobody) {
    probe p;
    ASSERT_TRUE(p.begin());
    ASSERT_TRUE(p.command(PROBE_UPDATE_MODE, {1}, "", "ok"));
    ASSERT_EQ(p.next_log(), "update 2");  // the pass of that command
    EXPECT_EQ(p.call(FN_SEND_ROOM), 0);   // nothing granted yet
    EXPECT_EQ(p.next_log(), "update 3");
    sandbox_send(p.s, IN_SEND_ROOM, 0, 1000, 0, 0);
    sandbox_send(p.s, IN_SEND_ROOM, 0, 2, 0, 0);  // replaces: 128 bytes, not 64,128
    sandbox_send(p.s, IN_AUDIO_ROOM, 0, 300, 0, 0);
    EXPECT_EQ(p.next_log(300), "<none>");  // no pass ran for the grants
    EXPECT_EQ(p.call(FN_SEND_ROOM), 128);
    EXPECT_EQ(p.call(FN_AUDIO_ROOM), 300);
    sandbox_send(p.s, IN_SEND_ROOM, 0, 1000, 0, 0);
    EXPECT_EQ(p.call(FN_SEND_ROOM), 4096);  // 64,000 bytes, one send carries 4,096
    sandbox_send(p.s, IN_SEND_ROOM, 0, 0, 0, 0);
    EXPECT_EQ(p.call(FN_SEND_ROOM), 0);
}

TEST(LoopEnds, ClosedInputWithNothingQueuedEndsWithoutAnUpdate) {
    probe p;
    ASSERT_TRUE(begin_counting(p));
    exit_status status = p.finish();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(p.next_log(0), "<none>");
}

TEST(LoopEnds, ALastRecordBeforeTheEndIsDeliveredWithOneUpdate) {
    probe p;
    ASSERT_TRUE(begin_counting(p));
    sandbox_send(p.s, 4, 0, 0, 5, 6);
    exit_status status = p.finish();
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(p.next_log(0), "input 4 0 0 5 6");
    EXPECT_EQ(p.next_log(0), "update 3");
    EXPECT_EQ(p.next_log(0), "<none>");
}

TEST(LoopEnds, QuitEndsAfterItsBatchWithoutAnUpdate) {
    probe p;
    ASSERT_TRUE(begin_counting(p));
    sandbox_send_data(p.s, probe_command(PROBE_SPIN, {300}));
    ASSERT_EQ(p.next_log(), "spin");
    sandbox_send(p.s, IN_QUIT, 0, 0, 0, 0);  // one batch: quit, then two more records
    sandbox_send(p.s, 4, 0, 0, 1, 0);
    sandbox_send(p.s, 4, 0, 0, 2, 0);
    exit_status status = sandbox_wait(p.s, 5000);
    EXPECT_EQ(status.code, 0);
    std::vector<std::string> rest;
    std::string line;
    while ((line = p.next_log(0)) != "<none>") rest.push_back(line);
    EXPECT_EQ(rest, (std::vector<std::string>{"spun", "update 3", "input 4 0 0 1 0", "input 4 0 0 2 0"}));
}

TEST(LoopEnds, AFailingUpdateEndsWithStatus1) {
    probe p;
    ASSERT_TRUE(p.begin());
    sandbox_send_data(p.s, probe_command(PROBE_UPDATE_MODE, {2}));
    exit_status status = sandbox_wait(p.s, 5000);
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(sandbox_stderr(p.s).rfind("mallowbox: ollix_update: ", 0), 0u) << sandbox_stderr(p.s);
}

TEST(LinkFaults, ABrokenOutputPipeDoesNotEndTheSandbox) {
    probe p;
    temp_dir data;
    std::string store = data.file("save");
    ASSERT_TRUE(p.begin({"-store", store}));
    ASSERT_TRUE(p.poke(p.scratch, "still here"));
    sandbox_close_output(p.s);
    // These write records into a pipe nobody reads: the writes fail, quietly.
    sandbox_send_data(p.s, probe_command(PROBE_INFO));
    sandbox_send_data(p.s, probe_command(PROBE_CALL, {FN_STORE_WRITE, (int32_t)p.scratch, 10}));
    exit_status status = p.finish();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.signal, 0);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(read_file(store), "still here");  // it went on after the failed writes
}

TEST(LinkFaults, InputEndingInsideARecordDropsThatRecord) {
    struct {
        const char* what;
        std::string tail;  // bytes after one complete record
    } cases[] = {
        {"inside a header", std::string("\x04\x00\x00", 3)},
        {"inside a payload", std::string("\x07\x00\x0a\x00\x00\x00\x00\x00" "abcd", 12)},
    };
    for (auto& c : cases) {
        probe p;
        ASSERT_TRUE(p.begin());
        ASSERT_TRUE(p.command(PROBE_ALLOC_MODE, {3}, "", "ok"));
        uint8_t whole[8];
        header_pack(record_header{4, 0, 0, 9, 9}, whole);
        std::string bytes((const char*)whole, 8);
        ASSERT_TRUE(sandbox_write(p.s, (bytes + c.tail).data(), bytes.size() + c.tail.size()));
        exit_status status = p.finish();
        EXPECT_EQ(status.code, 0) << c.what;
        EXPECT_EQ(p.next_log(0), "input 4 0 0 9 9") << c.what;
        EXPECT_EQ(p.next_log(0), "<none>") << c.what;  // no data, no free, nothing else
    }
}
