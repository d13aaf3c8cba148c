// tests/hostile/hostile_test.cpp: hostile guests against the real mallowbox. Every
// import called at the edges of memory and of its counts, names and texts that a
// guest thread rewrites while the host reads them, memory.grow racing host
// calls, a spawn storm at the limit of 64, memories, GC heaps and threads that
// try to hold more than the guest's budget, runaway recursion and other traps,
// endless guest threads, and WASI reaching for files, the environment and the
// standard streams. Each case ends in its trap, its value or a clean exit, and
// the record stream stays well-formed throughout.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include <wasmtime.h>

#include "harness.h"
#include "probe.h"
#include "probe_calls.h"
#include "module_bytes.h"
#include "stream_check.h"

namespace {

// The next log line, checking every record on the way.
std::string next_log_checked(running& r, int timeout_ms = 5000) {
    out_record rec;
    while (sandbox_next_record(r.s, &rec, timeout_ms)) {
        EXPECT_EQ(record_problem(rec), "");
        if (rec.header.type == OUT_LOG) return rec.text();
    }
    return "<none>";
}

const std::string NAME_A(64, 'a'), NAME_B(64, 'b');

}  // namespace

TEST(HostileEdges, EveryImportAtTheEdgesOfMemoryAndOfItsCounts) {
    temp_dir data;
    write_file(data.file(NAME_A + ".bin"), std::string(100, 'x'));
    probe p;
    ASSERT_TRUE(p.begin({"-assets", data.path, "-store", data.file("save")}, 16, 8));
    const int32_t S = (int32_t)p.memory_size();
    const int32_t WRAP = (int32_t)0xFFFFFF00, WRAP_LEN = 0x200;  // 0xFFFFFF00 + 0x200 wraps to 0x100
    const int32_t NAME = (int32_t)p.scratch, BUF = (int32_t)p.scratch + 4096, MAX = 0x7FFFFFFF;
    ASSERT_TRUE(p.poke(p.scratch, NAME_A));
    sandbox_send(p.s, IN_SEND_ROOM, 0, 1000, 0, 0);  // 64,000 bytes
    sandbox_send(p.s, IN_AUDIO_ROOM, 0, 100, 0, 0);

    struct header_want {
        uint8_t type, sub;
        uint16_t len;
        int16_t a, b;
    };
    struct edge {
        const char* what;
        int fn;
        std::vector<int32_t> args;
        const char* trap;                  // the trap text, or null
        int32_t result;                    // when it does not trap
        std::vector<header_want> records;  // what it sends
    };
    const edge cases[] = {
        {"present: last byte + 1", FN_PRESENT, {S - 1, 1, 1, 0}, "present: pixels out of bounds", 0, {}},
        {"present: a range that wraps", FN_PRESENT, {(int32_t)0xFFFFFFF8, 1, 4, 0}, "present: pixels out of bounds", 0, {}},
        {"present: width -1", FN_PRESENT, {0, -1, 1, 0}, "present: size out of range", 0, {}},
        {"present: width 0x7FFFFFFF", FN_PRESENT, {0, MAX, 1, 0}, "present: size out of range", 0, {}},
        {"present: height 0x7FFFFFFF", FN_PRESENT, {0, 1, MAX, 0}, "present: size out of range", 0, {}},
        {"frame_capacity: width at size - 1", FN_FRAME_CAPACITY, {S - 1, 0}, "frame_capacity: pointer out of bounds", 0, {}},
        {"frame_capacity: height at size - 1", FN_FRAME_CAPACITY, {0, S - 1}, "frame_capacity: pointer out of bounds", 0, {}},
        {"frame_capacity: a pointer that wraps", FN_FRAME_CAPACITY, {(int32_t)0xFFFFFFFE, 0}, "frame_capacity: pointer out of bounds", 0, {}},
        {"frame_capacity: the last 4 bytes", FN_FRAME_CAPACITY, {S - 4, S - 4}, nullptr, 0, {}},
        {"log: 2 bytes at size - 1", FN_LOG, {S - 1, 2}, nullptr, 0, {}},
        {"log: 1 byte at size - 1", FN_LOG, {S - 1, 1}, nullptr, 0, {{OUT_LOG, 0, 1, 0, 0}}},
        {"log: a range that wraps", FN_LOG, {WRAP, WRAP_LEN}, nullptr, 0, {}},
        {"log: length -1", FN_LOG, {0, -1}, nullptr, 0, {}},
        {"log: length 0x7FFFFFFF", FN_LOG, {0, MAX}, nullptr, 0, {}},
        {"send: 2 bytes at size - 1", FN_SEND, {S - 1, 2}, "send: data out of bounds", 0, {}},
        {"send: 1 byte at size - 1", FN_SEND, {S - 1, 1}, nullptr, 1, {{OUT_SEND, 0, 1, 0, 0}}},
        {"send: a range that wraps", FN_SEND, {WRAP, WRAP_LEN}, "send: data out of bounds", 0, {}},
        {"send: length -1", FN_SEND, {0, -1}, nullptr, 0, {}},
        {"send: length 0x7FFFFFFF", FN_SEND, {0, MAX}, nullptr, 0, {}},
        {"audio_write: a frame at size - 1", FN_AUDIO_WRITE, {S - 1, 1}, "audio_write: frames out of bounds", 0, {}},
        {"audio_write: the last frame", FN_AUDIO_WRITE, {S - 4, 1}, nullptr, 1, {{OUT_AUDIO, 0, 1, 0, 0}}},
        {"audio_write: frames that wrap", FN_AUDIO_WRITE, {(int32_t)0xFFFFFFFC, 2}, "audio_write: frames out of bounds", 0, {}},
        {"audio_write: count -1", FN_AUDIO_WRITE, {0, -1}, nullptr, 0, {}},
        {"audio_write: count 0x7FFFFFFF takes the 99 left", FN_AUDIO_WRITE, {S - 8, MAX}, "audio_write: frames out of bounds", 0, {}},
        {"audio_write: count 0x7FFFFFFF", FN_AUDIO_WRITE, {0, MAX}, nullptr, 99, {{OUT_AUDIO, 0, 99, 0, 0}}},
        {"asset_size: a name at size - 1", FN_ASSET_SIZE, {S - 1}, nullptr, 0, {}},
        {"asset_size: a name that wraps", FN_ASSET_SIZE, {WRAP + 0xE0}, nullptr, 0, {}},
        {"asset_size: the name", FN_ASSET_SIZE, {NAME}, nullptr, 100, {}},
        {"asset_read: a name at size - 1", FN_ASSET_READ, {S - 1, 0, BUF, 1}, nullptr, 0, {}},
        {"asset_read: 2 bytes at size - 1", FN_ASSET_READ, {NAME, 0, S - 1, 2}, "asset_read: buffer out of bounds", 0, {}},
        {"asset_read: a buffer that wraps", FN_ASSET_READ, {NAME, 0, WRAP, WRAP_LEN}, "asset_read: buffer out of bounds", 0, {}},
        {"asset_read: offset -1", FN_ASSET_READ, {NAME, -1, BUF, 10}, nullptr, 0, {}},
        {"asset_read: offset 0x7FFFFFFF", FN_ASSET_READ, {NAME, MAX, BUF, 10}, nullptr, 0, {}},
        {"asset_read: size -1", FN_ASSET_READ, {NAME, 0, BUF, -1}, nullptr, 0, {}},
        {"asset_read: size 0x7FFFFFFF", FN_ASSET_READ, {NAME, 0, BUF, MAX}, nullptr, 0, {}},
        {"asset_read: the last byte", FN_ASSET_READ, {NAME, 99, S - 1, 1}, nullptr, 1, {}},
        {"store_read: 2 bytes at size - 1", FN_STORE_READ, {S - 1, 2}, "store_read: buffer out of bounds", 0, {}},
        {"store_read: a buffer that wraps", FN_STORE_READ, {WRAP, WRAP_LEN}, "store_read: buffer out of bounds", 0, {}},
        {"store_read: length -1", FN_STORE_READ, {0, -1}, nullptr, 0, {}},
        {"store_read: length 0x7FFFFFFF", FN_STORE_READ, {0, MAX}, nullptr, 0, {}},
        {"store_write: 2 bytes at size - 1", FN_STORE_WRITE, {S - 1, 2}, "store_write: data out of bounds", 0, {}},
        {"store_write: a range that wraps", FN_STORE_WRITE, {WRAP, WRAP_LEN}, "store_write: data out of bounds", 0, {}},
        {"store_write: length -1", FN_STORE_WRITE, {0, -1}, nullptr, -1, {}},
        {"store_write: length 0x7FFFFFFF", FN_STORE_WRITE, {0, MAX}, nullptr, -1, {}},
        {"store_write: the last byte", FN_STORE_WRITE, {S - 1, 1}, nullptr, 0, {}},
        {"set_tick: 0x7FFFFFFF", FN_SET_TICK, {MAX}, nullptr, 0, {{OUT_TICK, 0, 0, 240, 0}}},
        {"set_tick: -1", FN_SET_TICK, {-1}, nullptr, 0, {{OUT_TICK, 0, 0, 0, 0}}},
        {"text_input: -1", FN_TEXT_INPUT, {-1}, nullptr, 0, {{OUT_TEXT_INPUT, 0, 0, 1, 0}}},
        {"mouse_mode: 0x7FFFFFFF", FN_MOUSE_MODE, {MAX}, nullptr, 0, {{OUT_MOUSE_MODE, 0, 0, 0, 0}}},
        {"mouse_mode: -1", FN_MOUSE_MODE, {-1}, nullptr, 0, {{OUT_MOUSE_MODE, 0, 0, 0, 0}}},
        {"pad_rumble: -1 and 0x7FFFFFFF", FN_PAD_RUMBLE, {-1, MAX, -1, MAX}, nullptr, 0, {{OUT_RUMBLE, 0, 65535, 32767, 0}}},
        {"pad_rumble: 0x7FFFFFFF and -1", FN_PAD_RUMBLE, {MAX, -1, MAX, -1}, nullptr, 0, {{OUT_RUMBLE, 3, 0, 0, 32767}}},
    };
    int traps = 0;
    for (const edge& c : cases) {
        outcome o = call_and_mark(p, c.fn, c.args);
        if (c.trap) {
            traps++;
            EXPECT_FALSE(o.result.has_value()) << c.what;
            expect_trap_report(p, traps, c.what, c.trap);
        } else {
            EXPECT_EQ(o.result, c.result) << c.what;
        }
        ASSERT_EQ(o.records.size(), c.records.size()) << c.what;
        for (size_t i = 0; i < c.records.size(); i++) {
            const record_header& h = o.records[i].header;
            EXPECT_TRUE(h.type == c.records[i].type && h.sub == c.records[i].sub && h.len == c.records[i].len &&
                        h.a == c.records[i].a && h.b == c.records[i].b)
                << c.what << ": record " << (int)h.type << " " << (int)h.sub << " " << h.len << " " << h.a << " " << h.b;
        }
    }
    // Every trap line belongs to one of the cases, in their order, and nothing else was said.
    expect_trap_reports_in_order(sandbox_stderr(p.s), cases, traps);
    // The start argument points outside memory: the spawn gives an id, the new
    // thread traps reading its start block, and nothing else is hurt.
    outcome spawned = call_and_mark(p, FN_THREAD_SPAWN, {-1});
    EXPECT_GE(spawned.result.value_or(-1), 2);
    EXPECT_TRUE(sandbox_wait_stderr(p.s, "mallowbox: thread: ", 5000));
    // quit with a status outside 0..125 ends with 1, and the stream is whole.
    sandbox_send_data(p.s, probe_command(PROBE_CALL, {FN_QUIT, MAX}));
    exit_status status = sandbox_wait(p.s, 5000);
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(leftover_bytes(p.s), 0u);
}

TEST(HostileRace, NamesTextsAndSavesRewrittenWhileTheHostReadsThem) {
    temp_dir data;
    write_file(data.file(NAME_A + ".bin"), std::string(100, 'x'));
    write_file(data.file(NAME_B + ".bin"), std::string(200, 'y'));
    running r;
    ASSERT_TRUE(r.start("hostile_race", {"-assets", data.path, "-store", data.file("save")}));
    ASSERT_EQ(r.next_log(10000), "hostile ready");
    const int rounds = 20000;
    sandbox_send(r.s, 60, 0, rounds, 0, 0);
    int a = -1, b = -1, none = -1, bad = -1, read_bad = -1, stores = -1, store_fail = -1, texts = 0;
    out_record rec;
    while (sandbox_next_record(r.s, &rec, 60000)) {
        ASSERT_EQ(record_problem(rec), "");
        ASSERT_EQ(rec.header.type, OUT_LOG);
        std::string t = rec.text();
        if (t.rfind("race ", 0) == 0) {
            ASSERT_EQ(sscanf(t.c_str(), "race a=%d b=%d none=%d bad=%d readbad=%d stores=%d storefail=%d", &a, &b,
                             &none, &bad, &read_bad, &stores, &store_fail), 7) << t;
            break;
        }
        // A text rewritten while it was sent still goes out at its length, in A's and B's.
        ASSERT_EQ(t.size(), 64u);
        EXPECT_EQ(t.find_first_not_of("AB"), std::string::npos) << t;
        texts++;
    }
    EXPECT_EQ(a + b + none, rounds);
    EXPECT_GT(a + b, 0);
    EXPECT_EQ(bad, 0);       // only ever the size of A, of B, or 0 for a mixed name
    EXPECT_EQ(read_bad, 0);  // and the bytes read are those of the asset it answered for
    EXPECT_EQ(store_fail, 0);
    EXPECT_EQ(texts, rounds / 16);
    std::string save = read_file(data.file("save"));
    EXPECT_EQ(save.size(), 256u);
    EXPECT_EQ(save.find_first_not_of("\xAA\xBB"), std::string::npos);
    EXPECT_EQ(r.finish().code, 0);
    EXPECT_EQ(sandbox_stderr(r.s), "");
    EXPECT_EQ(leftover_bytes(r.s), 0u);
}

TEST(HostileRace, ThreadsShareTheAssetCacheAndTheOutput) {
    temp_dir data;
    write_file(data.file(NAME_A + ".bin"), std::string(100, 'x'));
    write_file(data.file(NAME_B + ".bin"), std::string(200, 'y'));
    running r;
    ASSERT_TRUE(r.start("hostile_race", {"-assets", data.path}));
    ASSERT_EQ(r.next_log(10000), "hostile ready");
    sandbox_send(r.s, 64, 0, 0, 0, 0);
    std::map<int, int> next_line;  // per thread, the next line number it must send
    std::string done;
    out_record rec;
    while (sandbox_next_record(r.s, &rec, 60000)) {
        ASSERT_EQ(record_problem(rec), "");
        ASSERT_EQ(rec.header.type, OUT_LOG);
        std::string t = rec.text();
        if (t.rfind("shared ", 0) == 0) {
            done = t;
            break;
        }
        // Lines of different threads never mix, and each thread's come in order.
        int thread = -1, line = -1;
        char rest[64] = "";
        ASSERT_EQ(sscanf(t.c_str(), "sharer %d line %d %63[^\n]", &thread, &line, rest), 3) << t;
        EXPECT_EQ(std::string(rest), "of the shared output");
        EXPECT_EQ(line, next_line[thread]) << t;
        next_line[thread] = line + 10;
    }
    EXPECT_EQ(done, "shared bad=0");  // every read got its own asset, whole
    EXPECT_EQ(next_line.size(), 4u);
    for (auto& [thread, line] : next_line) EXPECT_EQ(line, 2000) << thread;
    EXPECT_EQ(r.finish().code, 0);
    EXPECT_EQ(sandbox_stderr(r.s), "");
}

TEST(HostileRace, ThreadsRacingForAGrantNeverTakeMoreThanIt) {
    // 32 threads call send and audio_write without pause; the parent grants
    // 64 bytes and 16 frames at a time, 20 times, each once the last is spent.
    running r;
    ASSERT_TRUE(r.start("hostile_race"));
    ASSERT_EQ(r.next_log(10000), "hostile ready");
    sandbox_send(r.s, 65, 0, 0, 0, 0);
    ASSERT_EQ(r.next_log(10000), "racing");
    const int grants = 20;
    uint64_t sent = 0, frames = 0;
    auto take = [&](int timeout_ms) {
        out_record rec;
        while (sandbox_next_record(r.s, &rec, timeout_ms)) {
            EXPECT_EQ(record_problem(rec), "");
            if (rec.header.type == OUT_SEND) sent += rec.payload.size();
            if (rec.header.type == OUT_AUDIO) frames += rec.header.len;
            if (rec.header.type == OUT_LOG) return rec.text();
        }
        return std::string("<none>");
    };
    for (int i = 0; i < grants; i++) {
        sandbox_send(r.s, IN_SEND_ROOM, 0, 1, 0, 0);
        sandbox_send(r.s, IN_AUDIO_ROOM, 0, 16, 0, 0);
        take(20);
    }
    // Stopping waits for all 32 racers to see the flag while the guest's main
    // thread spins: on 2 busy cores under TSan that took 0.03 to 4 s, once over
    // 10. How long is no part of what this proves; that they stop is.
    sandbox_send(r.s, 66, 0, 0, 0, 0);
    EXPECT_EQ(take(120000), "stopped");
    EXPECT_LE(sent, 64u * grants) << "OUT_SEND bytes beyond the grants";
    EXPECT_LE(frames, 16u * grants) << "audio frames beyond the grants";
    EXPECT_GT(sent, 0u);
    EXPECT_GT(frames, 0u);
    EXPECT_EQ(r.finish().code, 0);
    EXPECT_EQ(sandbox_stderr(r.s), "");
}

TEST(HostileRace, MemoryGrowRacingHostCallsAtTheEnd) {
    temp_dir data;
    running r;
    ASSERT_TRUE(r.start("hostile_race", {"-store", data.file("save")}, 16, 16));
    ASSERT_EQ(r.next_log(10000), "hostile ready");
    sandbox_send(r.s, 61, 0, 0, 0, 0);
    std::map<uint8_t, int> seen;
    std::string done;
    out_record rec;
    while (sandbox_next_record(r.s, &rec, 60000)) {
        ASSERT_EQ(record_problem(rec), "");
        seen[rec.header.type]++;
        if (rec.header.type == OUT_LOG && rec.text().rfind("grow ", 0) == 0) {
            done = rec.text();
            break;
        }
        if (rec.header.type == OUT_LOG) {
            EXPECT_EQ(rec.header.len, 16);
        }
    }
    unsigned pages = 0;
    int calls = 0;
    ASSERT_EQ(sscanf(done.c_str(), "grow pages=%u calls=%d", &pages, &calls), 2) << done;
    EXPECT_EQ(pages, 1024u);  // the guest's maximum, 64 MiB
    EXPECT_GT(calls, 0);
    EXPECT_EQ(seen[OUT_LOG] - 1, calls / 4);
    EXPECT_EQ(seen[OUT_FRAME], calls / 4);
    EXPECT_EQ(read_file(data.file("save")).size(), 64u);
    EXPECT_EQ(r.finish().code, 0);
    EXPECT_EQ(sandbox_stderr(r.s), "");  // no call trapped: every range stayed inside
}

TEST(HostileRace, ASpawnStormStopsAtSixtyFourThreads) {
    running r;
    ASSERT_TRUE(r.start("hostile_race"));
    ASSERT_EQ(r.next_log(10000), "hostile ready");
    sandbox_send(r.s, 62, 0, 0, 0, 0);
    std::string line = r.next_log(60000);
    int spawners = 0, ok = 0, refused = 0, ids = 0, low = 0, high = 0, repeats = -1;
    ASSERT_EQ(sscanf(line.c_str(), "storm spawners=%d ok=%d refused=%d ids=%d low=%d high=%d repeats=%d", &spawners,
                     &ok, &refused, &ids, &low, &high, &repeats), 7) << line;
    EXPECT_EQ(spawners, 8);
    EXPECT_EQ(spawners + ok, 64);    // all 64 places taken, not one more
    EXPECT_EQ(refused, 8 * 20);      // and every spawn past them refused
    EXPECT_EQ(ids, 64);
    EXPECT_EQ(repeats, 0);
    EXPECT_EQ(low, 2);
    EXPECT_EQ(high, 65);             // no gaps: a refused spawn spends no id
    sandbox_send(r.s, 63, 0, 0, 0, 0);
    EXPECT_EQ(r.next_log(), "released");
    EXPECT_EQ(r.finish().code, 0);
    EXPECT_EQ(sandbox_stderr(r.s), "");
}

TEST(HostileTraps, EveryTrapEndsOnlyTheCallAndTheLoopGoesOn) {
    running r;
    ASSERT_TRUE(r.start("hostile_traps"));
    struct {
        int type;
        const char* line;  // the start of the stderr line it must cause, or null
        std::string log;   // the log line it must cause, or empty
    } cases[] = {
        {21, "mallowbox: ollix_on_input: ", ""},   // recursion without end
        {22, "mallowbox: ollix_on_input: ", ""},   // a load past the end of memory
        {23, "mallowbox: ollix_on_input: ", ""},   // unreachable
        {24, "mallowbox: ollix_on_input: ", ""},   // division by zero
        {25, "mallowbox: ollix_on_input: ", ""},   // an empty table slot
        {26, nullptr, std::string("\xFF\xFF\xFF\xFF", 4)},  // memory.grow past the maximum answers -1
        {27, "mallowbox: thread: ", ""},           // recursion on a guest thread
        {28, "mallowbox: ollix_on_input: ", ""},   // recursion through a host function
        {29, "mallowbox: thread: ", ""},           // a start argument outside memory
    };
    int lines = 0;
    for (auto& c : cases) {
        sandbox_send(r.s, (uint8_t)c.type, 0, 0, 0, 0);
        sandbox_send(r.s, 0, 0, 0, 0, 0);
        if (!c.log.empty()) {
            EXPECT_EQ(next_log_checked(r), c.log) << c.type;
        }
        // Recursion through "log" sends empty log lines until the stack runs out.
        std::string next;
        do next = next_log_checked(r);
        while (c.type == 28 && next == "");
        EXPECT_EQ(next, "alive") << c.type;
        if (c.line) {
            lines++;
            EXPECT_TRUE(wait_reports(r.s, lines)) << c.type;
            EXPECT_EQ(last_report(sandbox_stderr(r.s)).rfind(c.line, 0), 0u) << c.type << ": " << sandbox_stderr(r.s);
        }
    }
    std::string err = sandbox_stderr(r.s);
    EXPECT_EQ(occurrences(err, "mallowbox: ollix_on_input: "), 6) << err;
    EXPECT_EQ(occurrences(err, "mallowbox: thread: "), 2) << err;
    EXPECT_EQ(reports(err), 8) << err;
    EXPECT_EQ(r.finish().code, 0);
    EXPECT_EQ(leftover_bytes(r.s), 0u);
    printf("wasmtime's texts:\n%s", err.c_str());
}

TEST(HostileTraps, ReportsAGuestCausesWithoutEndAreBounded) {
    // 500 traps: the first 32 reports in full, the rest counted in lines of
    // their own, at most one a second and one more at the end; none uncounted.
    running r;
    ASSERT_TRUE(r.start("hostile_traps"));
    const int TRAPS = 500;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < TRAPS; i++) sandbox_send(r.s, 23, 0, 0, 0, 0);
    sandbox_send(r.s, 0, 0, 0, 0, 0);
    ASSERT_EQ(next_log_checked(r), "alive");
    sandbox_send(r.s, IN_QUIT, 0, 0, 0, 0);
    ASSERT_EQ(sandbox_wait(r.s, 10000).code, 0);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string err = sandbox_stderr(r.s);
    int full = occurrences(err, "mallowbox: ollix_on_input: "), count_lines = 0;
    int counted = left_out_reports(err, &count_lines);
    EXPECT_EQ(reports(err), full + count_lines) << err;
    EXPECT_EQ(full, 32);
    EXPECT_EQ(full + counted, TRAPS);
    EXPECT_GE(count_lines, 1);
    EXPECT_LE(count_lines, 2 + (int)seconds);
}

TEST(HostileLimits, NoMemoryOrTableGrowsPastItsBoundInAnyStore) {
    // The main instance and a guest thread's each try a memory of their own, a
    // 64-bit memory and a table: every grow past its bound answers -1.
    running r;
    ASSERT_TRUE(r.start("hostile_limits"));
    EXPECT_EQ(next_log_checked(r), "RRR") << "the main instance grew past a bound";
    EXPECT_EQ(next_log_checked(r), "RRR") << "a guest thread's instance grew past a bound";
    EXPECT_EQ(r.finish().code, 0);
    EXPECT_EQ(sandbox_stderr(r.s), "");

    struct {
        const char* guest;
        const char* line;
    } refused[] = {
        {"hostile_tables", "mallowbox: instantiate: resource limit exceeded: table count too high at 5\n"},
        {"hostile_table_size", "mallowbox: instantiate: "},
    };
    for (auto& c : refused) {
        temp_dir dir;
        frame_file frame;
        ASSERT_TRUE(frame_file_create(&frame, dir.file("frame"), 8, 8));
        run_result ended = run_to_end(sandbox_args(bin_path("mallowbox"), frame.path, guest_path(c.guest)));
        EXPECT_EQ(ended.status.code, 1) << c.guest;
        EXPECT_EQ(ended.err.rfind(c.line, 0), 0u) << c.guest << ": " << ended.err;
        frame_file_close(&frame);
    }
}

namespace {

constexpr uint64_t GUEST_BUDGET = 1ull << 30;  // what a guest may hold beside its shared memory

// The most a process has had resident so far, in bytes; 0 when unknown.
uint64_t peak_resident(pid_t pid) {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : strtoull(status.c_str() + at + 6, nullptr, 10) * 1024;
}

// A store that holds 640 MiB of a memory of its own and then takes GC arrays of
// 16 MiB, logging "g" for each it holds, until one is refused (a trap in
// ollix_init) or it holds 64. (wabt can't write GC types: the engine's own
// wat2wasm makes this one.)
const char HOSTILE_GC_HEAP[] = R"((module
  (import "env" "memory" (memory $shared 1 1 shared))
  (import "ollix" "log" (func $log (param i32 i32)))
  (type $bytes (array (mut i8)))
  (type $held (array (mut (ref null $bytes))))
  (memory $own 1 10240)
  (data (memory $shared) (i32.const 0) "g")
  (func (export "ollix_init") (result i32)
    (local $arrays (ref null $held)) (local $count i32)
    (if (i32.eq (memory.grow $own (i32.const 10239)) (i32.const -1)) (then (return (i32.const 1))))
    (local.set $arrays (array.new_default $held (i32.const 64)))
    (loop $more
      (array.set $held (local.get $arrays) (local.get $count)
        (array.new_default $bytes (i32.const 0x1000000)))
      (call $log (i32.const 0) (i32.const 1))
      (local.set $count (i32.add (local.get $count) (i32.const 1)))
      (br_if $more (i32.lt_u (local.get $count) (i32.const 64))))
    (i32.const 0))
  (func (export "ollix_alloc") (param i32) (result i32) (i32.const 0))
  (func (export "ollix_free") (param i32))
  (func (export "ollix_on_resize") (param i32 i32))
  (func (export "ollix_on_data") (param i32 i32))
  (func (export "ollix_update"))))";

}  // namespace

TEST(HostileLimits, AllStoresTogetherHoldNoMoreThanOneBudget) {
    // The main instance and two guest threads' grow two memories of their own
    // each (3 GiB of maxima) at once, touching every page they get, until refused: what
    // the three stores were granted, together, stays within the one budget, and
    // once it is spent a further thread is refused. When one of the threads
    // ends, what its store held is free again, for a new thread.
    running r;
    ASSERT_TRUE(r.start("hostile_budget"));
    uint64_t granted[4] = {};  // by instance: the main one, threads 1 to 3
    std::map<std::string, std::string> lines;
    // The lines of one round: "granted <instance> <pages>" and one other.
    auto read_round = [&](int count) {
        for (int i = 0; i < count; i++) {
            std::string line = next_log_checked(r, 60000);
            unsigned n = 0;
            unsigned long long pages = 0;
            if (sscanf(line.c_str(), "granted %u %llu", &n, &pages) == 2 && n < 4)
                granted[n] = pages << 16;
            else
                lines[line.substr(0, line.find(' '))] = line;
        }
    };
    read_round(4);
    const uint64_t round_one = granted[0] + granted[1] + granted[2];
    EXPECT_TRUE(granted[0] && granted[1] && granted[2]) << "a store was granted nothing";
    EXPECT_LE(round_one, GUEST_BUDGET) << "the stores together held " << (round_one >> 20) << " MiB";
    EXPECT_GE(round_one, GUEST_BUDGET / 2) << "the budget was refused long before it was spent";
    EXPECT_EQ(lines["spawn"], "spawn -1") << "a thread started with the budget spent";
    uint64_t peak = peak_resident(r.s->pid);
    EXPECT_LT(peak, GUEST_BUDGET + (512u << 20)) << (peak >> 20) << " MiB resident";

    sandbox_send(r.s, 62, 0, 0, 0, 0);  // thread 2 ends; the main instance asks for another
    read_round(2);
    EXPECT_EQ(lines["respawn"], "respawn 4") << "no thread started once thread 2 had ended";
    const uint64_t round_two = granted[0] + granted[1] + granted[3];
    EXPECT_GE(granted[3], granted[2] / 2) << "what thread 2 held did not come back";
    EXPECT_LE(round_two, GUEST_BUDGET) << "the stores together held " << (round_two >> 20) << " MiB";
    printf("three stores were granted %llu MiB together (%llu MiB resident at the peak); after one ended, "
           "a new one took %llu MiB of its %llu\n",
           (unsigned long long)(round_one >> 20), (unsigned long long)(peak >> 20),
           (unsigned long long)(granted[3] >> 20), (unsigned long long)(granted[2] >> 20));
    EXPECT_EQ(r.finish().code, 0);
    EXPECT_EQ(sandbox_stderr(r.s), "");
}

TEST(HostileLimits, GcHeapsDrawOnTheSameBudget) {
    // One store's GC heap beside a memory of its own: what the two hold stays
    // within the budget, and the GC allocation that would pass it traps.
    wasm_byte_vec_t wasm;
    ASSERT_EQ(wasmtime_wat2wasm(HOSTILE_GC_HEAP, strlen(HOSTILE_GC_HEAP), &wasm), nullptr);
    temp_dir dir;
    const std::string module = dir.file("gc_heap.wasm");
    ASSERT_TRUE(write_file(module, std::string(wasm.data, wasm.size)));
    wasm_byte_vec_delete(&wasm);
    frame_file frame;
    ASSERT_TRUE(frame_file_create(&frame, dir.file("frame"), 8, 8));
    // The input stays open: an ended input would end a slow ollix_init after its grace.
    run_result r = run_to_end(sandbox_args(bin_path("mallowbox"), frame.path, module), 60000, {}, false);
    uint64_t arrays = 0;
    for (const out_record& rec : r.records) arrays += rec.header.type == OUT_LOG && rec.text() == "g";
    const uint64_t held = (640u << 20) + (arrays << 24);
    EXPECT_LE(held, GUEST_BUDGET) << "the store held " << (held >> 20) << " MiB";
    EXPECT_GE(arrays, 8u) << "the GC heap was refused long before the budget was spent";
    printf("one store held %llu MiB: 640 of a memory of its own and %llu GC arrays of 16 MiB\n",
           (unsigned long long)(held >> 20), (unsigned long long)arrays);
    EXPECT_EQ(r.status.code, 1);
    EXPECT_NE(r.err.find("mallowbox: ollix_init: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("GC heap out of memory"), std::string::npos) << r.err;
    frame_file_close(&frame);
}

namespace {

std::string wasm_name(const std::string& s) {
    return leb(s.size()) + s;
}

// A module that passes every check of start-up and traps in ollix_init, whose
// name section names it and ollix_init `name`; with `import`, it also imports a
// function of that name from "ollix", which nobody defines.
std::string module_named(const std::string& name, bool import) {
    std::string types = std::string("\x02\x60\x00\x01\x7f\x60\x00\x00", 8);
    std::string imports = std::string(1, import ? '\x02' : '\x01') + wasm_name("env") + wasm_name("memory") +
                          std::string("\x02\x03\x01\x01", 4);
    if (import) imports += wasm_name("ollix") + wasm_name(name) + std::string("\x00\x01", 2);
    const uint32_t first = import ? 1 : 0;
    const char* names[6] = {"ollix_init", "ollix_alloc", "ollix_free", "ollix_on_resize", "ollix_on_data",
                            "ollix_update"};
    std::string exports = leb(6);
    for (uint32_t i = 0; i < 6; i++) exports += wasm_name(names[i]) + std::string(1, '\0') + leb(first + i);
    std::string code = leb(6) + leb(3) + std::string("\x00\x00\x0b", 3);  // ollix_init: unreachable
    for (int i = 0; i < 5; i++) code += leb(2) + std::string("\x00\x0b", 2);
    std::string function_names = leb(1) + leb(first) + wasm_name(name);
    std::string name_section = wasm_name("name") + std::string(1, '\0') + leb(wasm_name(name).size()) +
                               wasm_name(name) + std::string(1, '\x01') + leb(function_names.size()) + function_names;
    return std::string("\0asm\x01\0\0\0", 8) + section(1, types) + section(2, imports) +
           section(3, leb(6) + std::string("\x00\x01\x01\x01\x01\x01", 6)) + section(7, exports) +
           section(10, code) + section(0, name_section);
}

// What is wrong with a standard error text whose reports may hold guest names:
// every line starts with "mallowbox: ", holds printable ASCII only and is of a
// sane length, and every line that is not a continuation ("mallowbox:   ") is
// one of `allowed` (prefixes).
std::string stderr_problem(const std::string& err, const std::vector<std::string>& allowed) {
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        if (end == std::string::npos) return "the last line is not ended";
        std::string line = err.substr(at, end - at);
        at = end + 1;
        if (line.rfind("mallowbox: ", 0) != 0) return "a line without the prefix: " + line.substr(0, 80);
        if (line.size() > 1200) return "a line of " + std::to_string(line.size()) + " bytes";
        for (unsigned char c : line)
            if (c < 0x20 || c >= 0x7F) return "a control or non-ASCII byte in: " + line.substr(0, 80);
        if (line.rfind("mallowbox:   ", 0) == 0) continue;
        bool known = false;
        for (const std::string& a : allowed) known = known || line.rfind(a, 0) == 0;
        if (!known) return "a line the sandbox never writes: " + line.substr(0, 80);
    }
    return "";
}

}  // namespace

TEST(HostileReports, GuestNamesOnStandardErrorAreMadeSafe) {
    // Names that forge a line of the sandbox's, drive the terminal, or go on
    // for 10,000 bytes, in a trap's backtrace and in an import nobody defines.
    const std::string forged = "f\n\x1b[31mmallowbox: can't open the frame buffer /x for '' (No such file)\x1b[0m\n";
    struct {
        std::string name;
        bool import;
        std::vector<std::string> allowed;
    } cases[] = {
        {forged, false, {"mallowbox: ollix_init: ", "mallowbox: ollix_init failed"}},
        {std::string(10000, 'n'), false, {"mallowbox: ollix_init: ", "mallowbox: ollix_init failed"}},
        {forged, true, {"mallowbox: instantiate: "}},
    };
    for (auto& c : cases) {
        temp_dir dir;
        const std::string module = dir.file("named.wasm");
        ASSERT_TRUE(write_file(module, module_named(c.name, c.import)));
        frame_file frame;
        ASSERT_TRUE(frame_file_create(&frame, dir.file("frame"), 8, 8));
        run_result r = run_to_end(sandbox_args(bin_path("mallowbox"), frame.path, module));
        EXPECT_EQ(r.status.code, 1) << "signal " << r.status.signal;
        EXPECT_EQ(r.err.rfind(c.allowed[0], 0), 0u) << r.err;
        EXPECT_EQ(stderr_problem(r.err, c.allowed), "") << c.name.substr(0, 40);
        frame_file_close(&frame);
    }
}

TEST(HostileThreads, EndlessGuestThreadsDoNotHoldUpTheLoopOrTheExit) {
    probe p;
    ASSERT_TRUE(p.begin());
    // Three that never end: more than a small machine has cores.
    sandbox_send_data(p.s, probe_command(PROBE_THREADS, {3, PROBE_THREAD_FOREVER, 0}));
    for (int i = 0; i < 3; i++) ASSERT_EQ(p.next_log().rfind("spawn=", 0), 0u);
    ASSERT_TRUE(p.command(PROBE_UPDATE_MODE, {1}, "", "ok"));
    ASSERT_TRUE(p.call(FN_SET_TICK, {60}).has_value());
    auto start = std::chrono::steady_clock::now();
    int updates = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
        std::string line = p.next_log(1000);
        if (line.rfind("update ", 0) == 0) updates++;
    }
    EXPECT_GE(updates, 40);  // 60 a second, with room for a loaded machine
    EXPECT_LE(updates, 65);
    sandbox_send(p.s, IN_QUIT, 0, 0, 0, 0);
    exit_status status = sandbox_wait(p.s, 5000);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
}

TEST(HostileWasi, NoFilesNoEnvironmentAndNoStandardStreams) {
    spawn_options secret;
    secret.env = {"MALLOWBOX_SECRET=hostile-env-value"};
    running r;
    ASSERT_TRUE(r.start("hostile_wasi", {"extra-argument"}, 64, 64, secret));
    std::map<int, std::pair<int32_t, int32_t>> got;  // type: errno, count
    for (int type = 101; type <= 108; type++) {
        sandbox_send(r.s, (uint8_t)type, 0, 0, 0, 0);
        std::string report = next_log_checked(r);
        ASSERT_EQ(report.size(), 12u) << type;
        EXPECT_EQ(from_le32(report, 0), type);
        got[type] = {from_le32(report, 4), from_le32(report, 8)};
    }
    const int32_t BADF = 8;
    EXPECT_EQ(got[103].second, 0);          // nothing read from our standard input
    EXPECT_EQ(got[104], std::make_pair(0, 0));  // no environment variables
    EXPECT_EQ(got[105], std::make_pair(0, 0));  // no arguments
    EXPECT_EQ(got[106].first, BADF);        // no directories
    EXPECT_EQ(got[107].first, BADF);
    EXPECT_EQ(got[108].first, BADF);
    // proc_exit ends the sandbox with its status, as quit does: whatever was
    // queued behind it is never delivered, and no failure is reported.
    sandbox_send(r.s, 109, 0, 0, 0, 0);
    sandbox_send(r.s, 104, 0, 0, 0, 0);
    exit_status status = sandbox_wait(r.s, 5000);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 7);
    EXPECT_EQ(next_log_checked(r, 500), "<none>");
    EXPECT_EQ(leftover_bytes(r.s), 0u);
    std::string err = sandbox_stderr(r.s);
    EXPECT_EQ(err.find("HOSTILE"), std::string::npos) << err;
    EXPECT_EQ(occurrences(err, "mallowbox: "), 0) << err;
    printf("fd_write(1): errno %d, %d bytes; fd_write(2): errno %d, %d bytes; fd_read(0): errno %d\n%s",
           got[101].first, got[101].second, got[102].first, got[102].second, got[103].first, err.c_str());
}
