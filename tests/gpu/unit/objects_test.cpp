// tests/gpu/unit/objects_test.cpp: the object table (first handle, reuse, full),
// "gpu_release" and "gpu_error", how library errors, warnings, losses and
// validation errors become the error text and log lines, and the waits: their
// time limit and the late answer that must not disturb a later wait.
#include "fixture.h"

#include <string.h>

#include <set>
#include <thread>

TEST_F(Bridge, HandlesStartAtOneAndAreReused) {
    start_ready();
    EXPECT_EQ(value("gpu_sampler", {0, 0}), 1);
    EXPECT_EQ(value("gpu_sampler", {0, 0}), 2);
    call("gpu_release", {1});
    EXPECT_EQ(calls("wgpuSamplerRelease").size(), 1u);
    EXPECT_EQ(value("gpu_sampler", {0, 0}), 1);
    EXPECT_EQ(value("gpu_sampler", {0, 0}), 3);
}

TEST_F(Bridge, AFullTableRefusesTheObjectAndReleasesIt) {
    start_ready();
    for (int32_t i = 1; i <= 4095; i++) ASSERT_EQ(value("gpu_sampler", {0, 0}), i);
    take_logs();
    standin_clear_calls();
    EXPECT_EQ(value("gpu_sampler", {0, 0}), 0);
    EXPECT_EQ(error(), "too many GPU objects at once");
    EXPECT_EQ(take_logs(), (std::vector<std::string>{"too many GPU objects at once"}));
    EXPECT_EQ(calls("wgpuSamplerRelease").size(), 1u);
    EXPECT_EQ(standin_live("sampler"), 4095);

    // A texture refused so gives back its view too.
    EXPECT_EQ(value("gpu_texture", {4, 4, 0, 1}), 0);
    EXPECT_EQ(standin_live("texture"), 0);
    EXPECT_EQ(standin_live("view"), 0);

    call("gpu_release", {4095});
    EXPECT_EQ(value("gpu_buffer", {16, 0}), 4095);
}

TEST_F(Bridge, ReleaseIgnoresWhatNamesNoObject) {
    start_ready();
    ASSERT_EQ(value("gpu_buffer", {16, 0}), 1);
    standin_clear_calls();
    for (int32_t handle : {0, 4096, -5, 2, 4095}) EXPECT_FALSE(call("gpu_release", {handle}).trapped);
    EXPECT_EQ(standin_call_count(), 0u);
    EXPECT_TRUE(take_logs().empty());
    call("gpu_release", {1});
    call("gpu_release", {1});  // free now: nothing more
    EXPECT_EQ(calls("wgpuBufferRelease").size(), 1u);
}

TEST_F(Bridge, GpuErrorCopiesWithoutNulAndKeepsTheText) {
    start_ready();
    standin_on("wgpuDeviceCreateSampler", "scope_error", "a message of thirty-some bytes!", 1);
    ASSERT_EQ(value("gpu_sampler", {0, 0}), 0);
    const std::string text = "GPU: a message of thirty-some bytes!";

    memset(g_host.memory.data(), 'z', 16);
    EXPECT_EQ(value("gpu_error", {0, 5}), 5);
    EXPECT_EQ(peek(0, 6), text.substr(0, 5) + "z");
    EXPECT_EQ(value("gpu_error", {0, 5}), 5);  // reading does not clear it
    EXPECT_EQ(peek(0, 5), text.substr(0, 5));
    EXPECT_EQ(error(), text);

    // No capacity: nothing copied, no memory looked at, no trap.
    for (int32_t capacity : {0, -1}) {
        call_result r = call("gpu_error", {(int32_t)0xFFFFFFF0u, capacity});
        EXPECT_FALSE(r.trapped);
        EXPECT_EQ(r.value, 0);
    }
    // The whole copy must fit the memory.
    const int32_t end = (int32_t)g_host.memory.size();
    EXPECT_EQ(value("gpu_error", {end - (int32_t)text.size(), 100}), (int32_t)text.size());
    call_result r = call("gpu_error", {end - (int32_t)text.size() + 1, 100});
    EXPECT_TRUE(r.trapped);
    EXPECT_EQ(r.trap, "gpu_error: buffer out of bounds");
}

TEST_F(Bridge, GpuErrorWithAnEmptyTextStillWantsItsBufferInMemory) {
    register_bridge();
    const int32_t end = (int32_t)g_host.memory.size();
    EXPECT_FALSE(call("gpu_error", {end, 10}).trapped);  // zero bytes at the very end fit
    call_result r = call("gpu_error", {end + 1, 10});
    EXPECT_TRUE(r.trapped);
    EXPECT_EQ(r.trap, "gpu_error: buffer out of bounds");
    EXPECT_EQ(standin_call_count(), 0u);
}

TEST_F(Bridge, LibraryMessagesAreCutToFit) {
    start_ready();
    const std::string long_message(1000, 'm');
    standin_on("wgpuDeviceCreateSampler", "scope_error", long_message.c_str(), 1);
    value("gpu_sampler", {0, 0});
    EXPECT_EQ(error(), "GPU: " + std::string(448, 'm'));
    std::vector<std::string> logs = take_logs();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0], "GPU: " + std::string(448, 'm'));
    EXPECT_EQ(logs[1], "OLLIX GPU: sampler failed -- GPU: " + std::string(448, 'm'));

    // A warning reaches the log only, cut at 500 bytes; an error replaces the text.
    standin_on("wgpuDeviceCreateBuffer", "log_warn", long_message.c_str(), 1);
    value("gpu_buffer", {16, 0});
    EXPECT_EQ(take_logs(), (std::vector<std::string>{"OLLIX GPU: " + std::string(500, 'm')}));
    EXPECT_EQ(error(), "GPU: " + std::string(448, 'm'));
    standin_on("wgpuDeviceCreateBuffer", "log_info", "chatter", 1);
    value("gpu_buffer", {16, 0});
    EXPECT_TRUE(take_logs().empty());
    standin_on("wgpuDeviceCreateBuffer", "log_error", long_message.c_str(), 1);
    value("gpu_buffer", {16, 0});
    EXPECT_EQ(error(), std::string(511, 'm'));
    EXPECT_EQ(take_logs(), (std::vector<std::string>{"OLLIX GPU: " + std::string(500, 'm')}));
}

TEST_F(Bridge, AValidationErrorFailsTheCreationWithTwoLines) {
    start_ready();
    standin_on("wgpuDeviceCreateShaderModule", "scope_error", "expected identifier", 1);
    const std::string source = "fn main( {";
    poke(0, source);
    EXPECT_EQ(value("gpu_shader", {0, (int32_t)source.size()}), 0);
    EXPECT_EQ(error(), "GPU: expected identifier");
    EXPECT_EQ(take_logs(), (std::vector<std::string>{"GPU: expected identifier",
                                                     "OLLIX GPU: shader failed -- GPU: expected identifier"}));
    EXPECT_EQ(standin_live("shader"), 0) << "the refused module is released";
    // The creation ran inside a validation scope of its own.
    std::vector<std::string> all;
    for (size_t i = 0; i < standin_call_count(); i++) all.push_back(standin_call(i));
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0], "wgpuDevicePushErrorScope filter=1");
    EXPECT_EQ(all[1].rfind("wgpuDeviceCreateShaderModule", 0), 0u);
    EXPECT_EQ(all[2].rfind("wgpuDevicePopErrorScope mode=2", 0), 0u);
}

TEST_F(Bridge, AnObjectTheLibraryDoesNotMakeIsZeroWithoutAMessage) {
    start_ready();
    standin_on("wgpuDeviceCreateSampler", "null", "", 1);
    EXPECT_EQ(value("gpu_sampler", {0, 0}), 0);
    EXPECT_EQ(error(), "");
    EXPECT_TRUE(take_logs().empty());
    EXPECT_EQ(value("gpu_sampler", {0, 0}), 1);
}

TEST_F(Bridge, UncapturedErrorsAreReportedAndTheCallGoesOn) {
    start_ready();
    int32_t buffer = value("gpu_buffer", {16, 0});
    call("gpu_buffer_write", {buffer, 8, 0, 12});  // past the end: the library refuses it
    EXPECT_EQ(error(), "GPU: Validation Error: write of 12 bytes at 8 refused");
    EXPECT_EQ(take_logs(), (std::vector<std::string>{"GPU: Validation Error: write of 12 bytes at 8 refused"}));
    EXPECT_EQ(value("gpu_available"), 1);
}

TEST_F(Bridge, ALostDeviceMakesTheBridgeUnavailableForGood) {
    start_ready();
    ASSERT_EQ(value("gpu_buffer", {16, 0}), 1);
    standin_on("wgpuDeviceCreateSampler", "lose_device", "driver reset", 1);
    value("gpu_sampler", {0, 0});
    EXPECT_EQ(value("gpu_available"), 0);
    EXPECT_EQ(error(), "the GPU went away: driver reset");
    standin_clear_calls();
    call("gpu_release", {1});
    EXPECT_EQ(value("gpu_buffer", {16, 0}), 0);
    EXPECT_EQ(standin_call_count(), 0u);
    EXPECT_EQ(standin_live("buffer"), 1) << "nothing is released after a loss";
}

TEST_F(Bridge, WaitsPollTheDeviceBlocking) {
    start_ready();
    size_t polls = standin_count("wgpuDevicePoll");
    ASSERT_EQ(value("gpu_sampler", {0, 0}), 1);
    EXPECT_GT(standin_count("wgpuDevicePoll"), polls);
    EXPECT_TRUE(calls("wgpuDevicePoll").empty()) << "every poll waits, for no particular submission";
}

TEST_F(Bridge, AScopeThatNeverAnswersGivesUpAfterFiveSeconds) {
    start_ready();
    standin_on("wgpuDevicePopErrorScope", "never", "", 1);
    EXPECT_EQ(value("gpu_sampler", {0, 0}), 0);
    EXPECT_EQ(error(), "the GPU stopped answering");
    EXPECT_EQ(standin_live("sampler"), 0);
    EXPECT_EQ(value("gpu_sampler", {0, 0}), 1);  // the next creation waits afresh
}

TEST_F(Bridge, ALateAnswerIsIgnoredByTheWaitsAfterIt) {
    start_ready();
    int32_t buffer = value("gpu_buffer", {16, 0});
    const std::string bytes = "0123456789abcdef";
    poke(0, bytes);
    call("gpu_buffer_write", {buffer, 0, 0, 16});

    // The first mapping answers only after its wait gave up, and then badly.
    standin_on("wgpuBufferMapAsync", "late", "fail", 1);
    EXPECT_EQ(value("gpu_buffer_read", {buffer, 0, 100, 16}), 0);
    EXPECT_EQ(error(), "the GPU stopped answering");
    take_logs();

    // It arrives while the next read waits: that read must see only its own answer.
    standin_release_late();
    EXPECT_EQ(value("gpu_buffer_read", {buffer, 0, 200, 16}), 16);
    EXPECT_EQ(peek(200, 16), bytes);
    EXPECT_EQ(error(), "the GPU stopped answering") << "the late failure reported nothing";
    EXPECT_TRUE(take_logs().empty());
}

TEST_F(Bridge, CallsFromManyThreadsRunOneAtATime) {
    start_ready();
    // Each thread makes and frees its own objects; the table, the byte count and
    // the library see one call at a time, so nothing is lost or given twice.
    std::vector<std::thread> threads;
    std::vector<std::vector<int32_t>> made(4);
    for (int t = 0; t < 4; t++)
        threads.emplace_back([this, t, &made] {
            for (int i = 0; i < 200; i++) {
                int32_t handle = value("gpu_buffer", {1024, 0});
                made[t].push_back(handle);
                if (i % 2) call("gpu_release", {handle});
            }
        });
    for (std::thread& t : threads) t.join();
    std::set<int32_t> alive;
    for (auto& list : made)
        for (size_t i = 0; i < list.size(); i += 2) {
            EXPECT_NE(list[i], 0);
            EXPECT_TRUE(alive.insert(list[i]).second) << "handle " << list[i] << " given twice";
        }
    EXPECT_EQ(standin_live("buffer"), 400);
    EXPECT_TRUE(take_logs().empty());
}
