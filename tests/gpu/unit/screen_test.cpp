// tests/gpu/unit/screen_test.cpp: the screen texture (capacity, reuse, replacement),
// "gpu_present" (the padded rows, the one read-back buffer, the one submit, the
// frame handed to the host) and gpu_stop.
#include "fixture.h"

// Width and height are each held against the host's capacity; a matching area isn't enough. 1281 x
// 720 has fewer pixels than 1280 x 1024 and is still refused.
TEST_F(Bridge, TheScreenFitsTheFrameBuffer) {
    start_ready();
    // Set before the first gpu_screen call, whose checks depend on these two numbers.
    g_host.cap_w = 1280;
    g_host.cap_h = 1024;
    for (auto size : std::vector<std::pair<int32_t, int32_t>>{{1281, 720}, {0, 720}, {640, 1025}, {-1, 10}}) {
        EXPECT_EQ(value("gpu_screen", {size.first, size.second}), 0);
        EXPECT_EQ(error(), "gpu_screen: bigger than the frame buffer holds");
    }
    EXPECT_TRUE(calls("wgpuDeviceCreateTexture").empty());
    int32_t screen = value("gpu_screen", {1280, 1024});
    EXPECT_NE(screen, 0);
    std::string line = calls("wgpuDeviceCreateTexture")[0];
    EXPECT_EQ(field(line, "format"), "0x1b");
    // 0x15 is copy source, texture binding and render attachment: the screen can be drawn to,
    // sampled, and copied out by gpu_present.
    EXPECT_EQ(field(line, "usage"), "0x15");
    // The size must be checked before the old screen is let go, or a bad request would leave the
    // module with none.
    EXPECT_EQ(value("gpu_screen", {1281, 720}), 0);
    EXPECT_EQ(standin_live("texture"), 1) << "a refused size leaves the screen alone";
}

// The screen lives in the same handle table as other resources, and a free slot with the lowest
// number is taken first. Asking again for the same size is cheap and keeps the handle; a new size
// may change it, so a module has to use the handle it gets back.
TEST_F(Bridge, TheSameSizeGivesTheSameScreenAndAnotherReplacesIt) {
    start_ready();
    int32_t other = value("gpu_buffer", {16, 0});
    int32_t screen = value("gpu_screen", {640, 480});
    ASSERT_EQ(screen, 2);
    EXPECT_EQ(value("gpu_screen", {640, 480}), screen);
    EXPECT_EQ(calls("wgpuDeviceCreateTexture").size(), 1u);
    // Ignored for this handle: the bridge owns the screen and replaces it itself when the size
    // changes.
    call("gpu_release", {screen});  // never the screen
    EXPECT_EQ(standin_live("texture"), 1);
    // Slot 1 is still held by the buffer, so getting 2 again is possible only if the old screen
    // left its slot before the new one was placed.
    EXPECT_EQ(value("gpu_screen", {320, 240}), screen) << "the old slot is freed first";
    EXPECT_EQ(standin_live("texture"), 1);
    EXPECT_EQ(standin_live("view"), 1);
    call("gpu_release", {other});
    // With slot 1 free the next screen moves there, and its handle changes from 2 to 1.
    EXPECT_EQ(value("gpu_screen", {100, 100}), other) << "a lower free slot comes first";
}

// Follows one picture from a clear to the host's frame, then checks the exact order of library
// calls on the way.
TEST_F(Bridge, PresentPublishesTheScreen) {
    start_ready();
    int32_t screen = value("gpu_screen", {64, 2});
    // The colour is read as alpha, red, green, blue from the high byte down: FF, 10, 20, 30. In
    // the frame the bytes lie as blue, green, red, alpha, hence 0x30 first. The cast is there
    // because the value doesn't fit a positive int32_t.
    call("gpu_pass", {screen, 0, (int32_t)0xFF102030u, 1});  // left open: present ends it
    standin_clear_calls();
    call("gpu_present", {3});
    ASSERT_EQ(g_host.frames.size(), 1u);
    const published_frame& f = g_host.frames[0];
    EXPECT_EQ(f.width, 64);
    EXPECT_EQ(f.height, 2);
    // Only the lowest bit reaches the host in these cases: 3 arrives as 1, and the 2 presented at
    // the end as 0.
    EXPECT_EQ(f.flags, 1u);
    EXPECT_EQ(f.stride, 256u);
    // Walks the first row, 64 pixels of 4 bytes. That is already 256, so this width has no
    // padding.
    for (size_t i = 0; i < 64 * 4; i += 4) {
        ASSERT_EQ(f.rows[i], 0x30);
        ASSERT_EQ(f.rows[i + 1], 0x20);
        ASSERT_EQ(f.rows[i + 2], 0x10);
        ASSERT_EQ(f.rows[i + 3], 0xFF);
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < standin_call_count(); i++) {
        std::string line = standin_call(i);
        names.push_back(line.substr(0, line.find(' ')));
    }
    // The order matters. An open pass must end before its encoder can record the copy, the finish
    // is wrapped in an error scope so that a bad recording is caught before the submit, and the
    // mapping waits for submitted work. The read-back buffer is unmapped but not released, because
    // the next present uses it again.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "wgpuRenderPassEncoderEnd", "wgpuRenderPassEncoderRelease", "wgpuDeviceCreateBuffer",
                         "wgpuCommandEncoderCopyTextureToBuffer", "wgpuDevicePushErrorScope", "wgpuCommandEncoderFinish",
                         "wgpuDevicePopErrorScope", "wgpuQueueSubmit",
                         "wgpuCommandBufferRelease", "wgpuCommandEncoderRelease", "wgpuBufferMapAsync",
                         "wgpuBufferGetConstMappedRange", "wgpuBufferUnmap"}));
    EXPECT_EQ(field(calls("wgpuDeviceCreateBuffer")[0], "usage"), "0x9");
    std::string copy = calls("wgpuCommandEncoderCopyTextureToBuffer")[0];
    for (auto [name, want] : std::vector<std::pair<std::string, std::string>>{
             {"mip", "0"}, {"origin", "0,0,0"}, {"aspect", "1"}, {"offset", "0"}, {"bytesPerRow", "256"},
             {"rowsPerImage", "2"}, {"size", "64x2x1"}})
        EXPECT_EQ(field(copy, name), want) << name;

    call("gpu_present", {2});
    EXPECT_EQ(g_host.frames.back().flags, 0u);
}

// WebGPU wants the rows of a texture-to-buffer copy to start at multiples of 256 bytes. A width of
// 65 needs 260 and gets 512; 800 needs 3200 and gets 3328. The padded stride is passed on to the
// host, which must step by it and not by width * 4.
TEST_F(Bridge, RowsArePaddedTo256BytesAndTheReadBackBufferOnlyGrows) {
    start_ready();
    struct {
        int32_t width, height;
        const char* row_bytes;
        bool new_buffer;
    } cases[] = {{64, 4, "256", true},     {65, 4, "512", true},      {100, 4, "512", false},
                 {640, 480, "2560", true}, {320, 240, "1280", false}, {800, 600, "3328", true}};
    for (auto& c : cases) {
        // Done before the record is cleared, so that making the screen texture doesn't mix with
        // the calls of the present.
        value("gpu_screen", {c.width, c.height});
        standin_clear_calls();
        call("gpu_present", {0});
        EXPECT_EQ(field(calls("wgpuCommandEncoderCopyTextureToBuffer")[0], "bytesPerRow"), c.row_bytes) << c.width;
        EXPECT_EQ(calls("wgpuDeviceCreateBuffer").size(), c.new_buffer ? 1u : 0u) << c.width;
        // The mapped range is the padded size of this picture, which can be smaller than the
        // buffer it sits in.
        uint64_t size = (uint64_t)c.height * std::stoull(c.row_bytes);
        EXPECT_EQ(field(calls("wgpuBufferMapAsync")[0], "size"), std::to_string(size)) << "only this picture";
        EXPECT_EQ(g_host.frames.back().stride, (uint32_t)std::stoul(c.row_bytes));
    }
    // Growing replaces: the smaller buffers are gone, not kept beside the new one.
    EXPECT_EQ(standin_live("buffer"), 1);
}

// Each present fails one step later than the last, and the final one succeeds, so no failure
// leaves the bridge stuck.
TEST_F(Bridge, PresentFailures) {
    start_ready();
    int32_t target = value("gpu_texture", {8, 8, 1, 2});
    call("gpu_pass", {target, 0, 0, 1});
    call("gpu_present", {0});
    EXPECT_EQ(error(), "gpu_present: ask for the screen with gpu_screen first");
    // The missing screen is noticed before anything is ended, so the module can go on drawing.
    EXPECT_EQ(standin_live("render pass"), 1) << "the open pass stays open";

    int32_t screen = value("gpu_screen", {64, 64});
    standin_on("wgpuDeviceCreateBuffer", "null", "", 1);
    call("gpu_present", {0});
    EXPECT_EQ(error(), "gpu_present: no room to read the picture back");
    // This failure comes after the pass was ended, so here, unlike above, the pass is gone.
    EXPECT_EQ(standin_live("render pass"), 0);
    EXPECT_EQ(calls("wgpuQueueSubmit").size(), 0u) << "recorded work stays unsubmitted";

    standin_on("wgpuBufferMapAsync", "map_fail", "lost it", 1);
    call("gpu_present", {0});
    EXPECT_EQ(error(), "reading from the GPU: lost it");
    EXPECT_TRUE(g_host.frames.empty());
    standin_on("wgpuBufferGetConstMappedRange", "null", "", 1);
    call("gpu_present", {0});
    EXPECT_TRUE(g_host.frames.empty());
    // Just the present that got past the mapping had something to unmap; the refused mapping
    // before it did not.
    EXPECT_EQ(calls("wgpuBufferUnmap").size(), 1u);
    call("gpu_present", {0});
    EXPECT_EQ(g_host.frames.size(), 1u);
    EXPECT_NE(screen, 0);
}

// A buffer with a mapping still pending can't be mapped again, so after a timeout the bridge gives
// it up and the next present starts with a new one.
TEST_F(Bridge, APresentThatTimesOutMakesAFreshReadBackBuffer) {
    start_ready();
    value("gpu_screen", {64, 64});
    standin_on("wgpuBufferMapAsync", "never", "", 1);
    call("gpu_present", {0});
    EXPECT_EQ(error(), "the GPU stopped answering");
    EXPECT_EQ(standin_live("buffer"), 0) << "its mapping may still be pending: it is let go";
    call("gpu_present", {0});
    EXPECT_EQ(g_host.frames.size(), 1u);
}

// Stops in the middle of a frame, with an open pass and a recorded draw, because that is when most
// kinds of object are alive at once.
TEST_F(Bridge, StopReleasesEverythingAndIsFinal) {
    start_ready();
    value("gpu_buffer", {256, 0});
    int32_t screen = value("gpu_screen", {64, 64});
    value("gpu_sampler", {0, 0});
    call("gpu_present", {0});
    call("gpu_pass", {screen, 0, 0, 1});
    call("gpu_draw", {3, 1, 0, 0});
    standin_clear_calls();
    gpu_stop();
    EXPECT_EQ(calls("wgpuQueueSubmit").size(), 0u) << "recorded work is dropped";
    for (const char* kind : {"buffer", "texture", "view", "sampler", "render pass", "encoder", "queue", "device",
                             "adapter", "instance"})
        EXPECT_EQ(standin_live(kind), 0) << kind;
    // Only the last four calls are compared: the queue goes before the device, the device before
    // the adapter, and the instance last, the reverse of how they were obtained.
    std::vector<std::string> tail;
    for (size_t i = standin_call_count() - 4; i < standin_call_count(); i++) {
        std::string line = standin_call(i);
        tail.push_back(line.substr(0, line.find(' ')));
    }
    EXPECT_EQ(tail, (std::vector<std::string>{"wgpuQueueRelease", "wgpuDeviceRelease", "wgpuAdapterRelease",
                                              "wgpuInstanceRelease"}));
    standin_clear_calls();
    // A stop is not a return to the state before the start: asking again would otherwise open a
    // new device, and here no library call is made.
    EXPECT_EQ(value("gpu_available"), 0);
    EXPECT_EQ(value("gpu_buffer", {16, 0}), 0);
    gpu_stop();
    EXPECT_EQ(standin_call_count(), 0u);
}

// Stopping is final only once a start has happened. Before that it changes nothing, so the later
// gpu_available can still open the device.
TEST_F(Bridge, StopLeavesABridgeThatNeverStartedAlone) {
    gpu_stop();  // before any registration
    register_bridge();
    gpu_stop();
    EXPECT_EQ(standin_call_count(), 0u);
    EXPECT_EQ(value("gpu_available"), 1);
}
