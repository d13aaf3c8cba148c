// tests/e2e/parent_clock_test.cpp: the parent-clocked mode (-clock parent). Only
// the parent's IN_STEP records make passes; each delivers exactly the records
// sent before it; time_ms counts steps; IN_QUIT and the end of input end it as
// in the default mode; and without the option IN_STEP is a record like others.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "probe.h"
#include "step_clock.h"

namespace {

const std::vector<std::string> PARENT_CLOCK = {"-clock", "parent"};

void step(probe& p, uint16_t ms = 0) {
    sandbox_send(p.s, IN_STEP, 0, ms, 0, 0);
}

// The log lines until (and with) the next one that starts with `last`.
std::vector<std::string> lines_through(probe& p, const std::string& last) {
    std::vector<std::string> lines;
    for (;;) {
        std::string line = p.next_log();
        lines.push_back(line);
        if (line.rfind(last, 0) == 0 || line == "<none>") return lines;
    }
}

// A probe in the parent-clocked mode that logs its inputs and, per update,
// "update <n>" (mode 1) or "tick <time_ms>" (mode 3). Its start took one step,
// the command that set the mode another, whose update is the next line.
bool begin_stepped(probe& p, int mode = 1) {
    p.step_commands = true;
    if (!p.begin(PARENT_CLOCK)) return false;
    return p.command(PROBE_UPDATE_MODE, {mode}, "", "ok").has_value();
}

}  // namespace

TEST(ParentClock, AStepDeliversExactlyTheRecordsBeforeIt) {
    probe p;
    ASSERT_TRUE(begin_stepped(p));
    EXPECT_EQ(p.next_log(), "update 2");  // the step that carried the command
    sandbox_send(p.s, 4, 1, 2, 3, 4);
    sandbox_send(p.s, 4, 5, 6, 7, 8);
    step(p);
    sandbox_send(p.s, 4, 9, 9, 9, 9);  // after the step: waits for the next one
    EXPECT_EQ(lines_through(p, "update"),
              (std::vector<std::string>{"input 4 1 2 3 4", "input 4 5 6 7 8", "update 3"}));
    EXPECT_EQ(p.next_log(300), "<none>") << "a record made a pass without a step";
    step(p);
    EXPECT_EQ(lines_through(p, "update"), (std::vector<std::string>{"input 4 9 9 9 9", "update 4"}));
}

TEST(ParentClock, NoUpdateWithoutAStepWhateverComesOrTheRateSays) {
    probe p;
    ASSERT_TRUE(begin_stepped(p));
    EXPECT_EQ(p.next_log(), "update 2");
    ASSERT_TRUE(sandbox_send_data(p.s, probe_command(PROBE_CALL, {FN_SET_TICK, 240})));
    for (int i = 0; i < 20; i++) sandbox_send(p.s, 4, 0, 0, (int16_t)i, 0);
    EXPECT_EQ(p.next_log(400), "<none>") << "input, a rate or the time made a pass";
    step(p);
    std::vector<std::string> lines = lines_through(p, "update");
    EXPECT_EQ(lines.front(), "r=0");  // the set_tick call, delivered by this step
    EXPECT_EQ(lines.back(), "update 3");
    EXPECT_EQ(lines.size(), 22u);  // every record once, then one update
}

TEST(ParentClock, RecordsNeverMergeAcrossAStep) {
    probe p;
    ASSERT_TRUE(begin_stepped(p));
    EXPECT_EQ(p.next_log(), "update 2");
    // Two motions sent back to back merge while they wait together; a step
    // between them keeps them apart, in the updates they came before.
    sandbox_send(p.s, IN_DELTA, 0, 0, 1, 1);
    step(p);
    sandbox_send(p.s, IN_DELTA, 0, 0, 2, 2);
    sandbox_send(p.s, IN_DELTA, 0, 0, 3, 3);
    step(p);
    EXPECT_EQ(lines_through(p, "update"), (std::vector<std::string>{"input 3 0 0 1 1", "update 3"}));
    EXPECT_EQ(lines_through(p, "update"), (std::vector<std::string>{"input 3 0 0 5 5", "update 4"}));
}

TEST(ParentClock, TimeCountsStepsAtTheRateOrAsTheStepsSay) {
    probe p;
    ASSERT_TRUE(begin_stepped(p, 3));  // each update logs "tick <time_ms>"
    EXPECT_EQ(p.next_log(), "tick 0");  // no rate yet: both steps lasted their len, 0
    step(p, 40);
    EXPECT_EQ(p.next_log(), "tick 40");
    step(p, 25);
    EXPECT_EQ(p.next_log(), "tick 65");
    ASSERT_TRUE(sandbox_send_data(p.s, probe_command(PROBE_CALL, {FN_SET_TICK, 60})));
    step(p, 999);  // with a rate the step goes to the next point of its grid, whatever its len
    EXPECT_EQ(p.next_log(), "r=0");
    EXPECT_EQ(p.next_log(), "tick 67");  // the 4th sixtieth of a second, rounded up
    for (int i = 0; i < 60; i++) step(p);
    std::string last;
    for (int i = 0; i < 60; i++) last = p.next_log();
    EXPECT_EQ(last, "tick 1067") << "60 steps at 60 a second are one second";
    // And the wall clock plays no part: a pause changes nothing.
    usleep(300000);
    step(p);
    EXPECT_EQ(p.next_log(), "tick 1084");
}

// time_ms is the tools' clock of steps (step_clock.h), step for step, through
// rates and steps without one; and at each rate a game that counts its tics
// as time_ms * rate / 1000 sees one more every step.
TEST(ParentClock, TimeIsTheToolsClockAndCountsOneTicAStepAtEachRate) {
    probe p;
    ASSERT_TRUE(begin_stepped(p, 3));
    ASSERT_EQ(p.next_log(), "tick 0");
    step_clock tools;  // the two steps of the start, each of len 0
    tools.steps = 2;
    struct {
        int32_t hz;  // 0: steps of the tools' own lengths
        int steps;
    } segments[] = {{35, 926}, {0, 3}, {60, 120}, {7, 20}, {0, 5}, {240, 500}, {1, 3}, {35, 40}};
    for (auto& segment : segments) {
        ASSERT_TRUE(sandbox_send_data(p.s, probe_command(PROBE_CALL, {FN_SET_TICK, segment.hz})));
        for (int i = 0; i < segment.steps; i++) step(p, step_length_ms(tools.steps + 1 + i));
        ASSERT_EQ(p.next_log(), "r=0");
        int64_t tic = -1;
        for (int i = 0; i < segment.steps; i++) {
            step_clock_advance(&tools, segment.hz);
            std::string line = p.next_log();
            ASSERT_EQ(line, "tick " + std::to_string(tools.ns / 1000000))
                << "rate " << segment.hz << ", step " << i + 1 << " of the segment";
            int64_t now = tools.ns / 1000000 * segment.hz / 1000;
            if (segment.hz > 0 && tic >= 0) {
                ASSERT_EQ(now, tic + 1) << "rate " << segment.hz << ", step " << i + 1;
            }
            tic = now;
        }
    }
}

TEST(ParentClock, QuitAndTheEndOfInputDeliverWhatCameAndUpdateNoMore) {
    {
        probe p;
        ASSERT_TRUE(begin_stepped(p));
        EXPECT_EQ(p.next_log(), "update 2");
        sandbox_send(p.s, 4, 1, 1, 1, 1);
        sandbox_send(p.s, IN_QUIT, 0, 0, 0, 0);
        EXPECT_EQ(p.next_log(), "input 4 1 1 1 1");
        exit_status status = sandbox_wait(p.s, 5000);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(p.next_log(100), "<none>") << "an update after IN_QUIT";
    }
    {
        probe p;
        ASSERT_TRUE(begin_stepped(p));
        EXPECT_EQ(p.next_log(), "update 2");
        sandbox_send(p.s, 4, 2, 2, 2, 2);
        sandbox_close_input(p.s);
        EXPECT_EQ(p.next_log(), "input 4 2 2 2 2");
        exit_status status = sandbox_wait(p.s, 5000);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(p.next_log(100), "<none>") << "an update at the end of input";
    }
}

TEST(ParentClock, WithoutTheOptionAStepIsARecordLikeAnyOther) {
    probe p;
    ASSERT_TRUE(p.begin());
    ASSERT_TRUE(p.command(PROBE_UPDATE_MODE, {1}, "", "ok"));
    EXPECT_EQ(p.next_log(), "update 2");
    sandbox_send(p.s, IN_STEP, 3, 40, 5, 6);
    EXPECT_EQ(lines_through(p, "update"), (std::vector<std::string>{"input 15 3 40 5 6", "update 3"}));
}

TEST(ParentClock, MoreThanTheInputBoundWithoutAStepEndsWithALine) {
    // The input bound holds the pipe up until a step is taken, and a step behind
    // the flood can never be read: the sandbox says so instead of waiting on a
    // parent that waits on it. Just under the bound, the step comes through.
    {
        probe p;
        ASSERT_TRUE(begin_stepped(p));
        EXPECT_EQ(p.next_log(), "update 2");
        ASSERT_TRUE(p.command(PROBE_INPUT_LOG, {0}, "", "ok"));
        std::string burst;
        for (int i = 0; i < 4000; i++) {
            uint8_t h[RECORD_HEADER_BYTES];
            header_pack(record_header{4, 0, 0, (int16_t)i, 0}, h);
            burst.append((const char*)h, sizeof h);
        }
        EXPECT_EQ(p.next_log(), "update 3");  // the command's step
        ASSERT_TRUE(sandbox_write(p.s, burst.data(), burst.size()));
        step(p);
        EXPECT_EQ(p.next_log(), "update 4") << "a step just under the bound";
    }
    {
        probe p;
        ASSERT_TRUE(begin_stepped(p));
        EXPECT_EQ(p.next_log(), "update 2");
        // The guest spends a second in one pass, so the input thread reads too.
        ASSERT_TRUE(sandbox_send_data(p.s, probe_command(PROBE_SPIN, {1000})));
        step(p);
        EXPECT_EQ(p.next_log(), "spin");
        std::string flood;
        for (int i = 0; i < 5000; i++) {
            uint8_t h[RECORD_HEADER_BYTES];
            header_pack(record_header{4, 0, 0, (int16_t)i, 0}, h);
            flood.append((const char*)h, sizeof h);
        }
        ASSERT_TRUE(sandbox_write(p.s, flood.data(), flood.size()));
        exit_status status = sandbox_wait(p.s, 10000);
        ASSERT_TRUE(status.exited) << "the sandbox and its parent wait on each other";
        EXPECT_EQ(status.code, 1);
        EXPECT_EQ(sandbox_stderr(p.s), "mallowbox: more than 4,096 records or 4 MiB of data came without a step\n");
    }
}
