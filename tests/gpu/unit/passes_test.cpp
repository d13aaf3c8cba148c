// tests/gpu/unit/passes_test.cpp: the one encoder and the one open pass: render
// pass attachments, the commands of a pass with their messages and silent cases,
// and how end, submit and a new pass move the recording state.
#include "fixture.h"

// Bridge supplies the guest calls, the guest memory and the record of WebGPU calls that these
// tests read. The fixture adds one handle of each kind a pass needs, so a test can also pass a
// handle of the wrong kind, such as buffer where a texture belongs.
class Passes : public Bridge {
protected:
    int32_t target = 0, depth = 0, buffer = 0, group = 0, render = 0, compute = 0;
    void SetUp() override {
        Bridge::SetUp();
        // A skip inside Bridge::SetUp returns only from that function, so without this check the
        // code below would go on to make objects on a bridge that never started.
        if (IsSkipped()) return;
        start_ready();
        target = value("gpu_texture", {64, 64, 1, 2});
        depth = value("gpu_texture", {64, 64, 6, 0});
        buffer = value("gpu_buffer", {64, 3});
        // The explicit length keeps the embedded NULs. The source is the six bytes at 0, "vs"
        // starts at 7, "fs" at 10 and "main" at 13, and these are the addresses passed to the two
        // pipeline calls below.
        poke(0, std::string("shader\0vs\0fs\0main\0", 19));
        int32_t shader = value("gpu_shader", {0, 6});
        // The ten words of a render pipeline description: word 5, the colour format code, is 1 and
        // everything else is 0, so there is no depth test and there are no vertex buffers.
        const uint32_t d[10] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
        poke(0x100, std::string((const char*)d, 40));
        render = value("gpu_render_pipeline", {shader, 7, 10, 0x100});
        compute = value("gpu_compute_pipeline", {shader, 13});
        // One binding entry of five words: binding number, kind (0 for a buffer), handle, offset
        // and size.
        const uint32_t binding[5] = {0, 0, (uint32_t)buffer, 0, 0};
        poke(0x200, std::string((const char*)binding, 20));
        group = value("gpu_bind_group", {render, 0, 0x200, 1});
        // A zero handle means that a creation failed. The assertion is fatal, so the test body
        // does not run with half a fixture.
        ASSERT_TRUE(target && depth && buffer && shader && render && compute && group);
        take_logs();
        // Setup makes WebGPU calls of its own. Clearing the record here lets the tests use index
        // [0] and exact counts for what they cause themselves.
        standin_clear_calls();
    }
    size_t count(const char* name) { return calls(name).size(); }
};

TEST_F(Passes, ARenderPassAndItsAttachments) {
    // The arguments are target, depth texture, clear colour and flags. Bit 0 of the flags clears
    // the colour and bit 1 the depth. The colour is read as alpha, red, green, blue from the top
    // byte down: 0x33 is 51, and 51/255 is 0.2000, while the top 0xFF becomes the final 1.0000.
    call("gpu_pass", {target, depth, (int32_t)0xFF336699u, 1});
    std::string line = calls("wgpuCommandEncoderBeginRenderPass")[0];
    for (auto [name, want] : std::vector<std::pair<std::string, std::string>>{
             {"chain", "null"}, {"label", "(null)"}, {"colors", "1"}, {"slice", "0xffffffff"}, {"resolve", "null"},
             {"load", "2"}, {"store", "1"}, {"clear", "0.2000,0.4000,0.6000,1.0000"}, {"occlusion", "null"},
             {"timestamps", "null"}})
        EXPECT_EQ(field(line, name), want) << name;
    // Depth loaded (flags bit 1 clear), never read-only, no stencil.
    EXPECT_NE(line.find("load=1 store=1 clear=1 readOnly=0 stencil=0/0/0/0"), std::string::npos) << line;
    EXPECT_EQ(field(calls("wgpuDeviceCreateCommandEncoder")[0], "descriptor"), "null");

    call("gpu_pass", {target, depth, (int32_t)0xFF336699u, 2});  // colour loaded, depth cleared
    line = calls("wgpuCommandEncoderBeginRenderPass")[1];
    EXPECT_EQ(field(line, "load"), "1");
    EXPECT_NE(line.find("load=2 store=1 clear=1 readOnly=0"), std::string::npos) << line;
    call("gpu_pass", {target, 0, 0, 2});  // no depth texture: no depth attachment
    EXPECT_EQ(field(calls("wgpuCommandEncoderBeginRenderPass")[2], "depth"), "none");
    // Flags 3 ask for a depth clear as well, yet the pass still opens with its colour target
    // alone. A bad depth handle is forgiven, unlike a bad colour target.
    call("gpu_pass", {target, buffer, 0, 3});  // a depth handle that names no texture, silently
    EXPECT_EQ(field(calls("wgpuCommandEncoderBeginRenderPass")[3], "depth"), "none");
    EXPECT_TRUE(take_logs().empty());

    // One encoder for all four; each pass ended before the next began.
    EXPECT_EQ(count("wgpuDeviceCreateCommandEncoder"), 1u);
    // Four passes were begun but the fourth is still open, hence three ends. The submit below has
    // to end that one before it can finish the encoder, which brings the count to four.
    EXPECT_EQ(count("wgpuRenderPassEncoderEnd"), 3u);
    call("gpu_submit");
    EXPECT_EQ(count("wgpuRenderPassEncoderEnd"), 4u);
    EXPECT_EQ(count("wgpuQueueSubmit"), 1u);
    EXPECT_EQ(field(calls("wgpuQueueSubmit")[0], "count"), "1");
    EXPECT_EQ(standin_live("render pass"), 0);
    EXPECT_EQ(standin_live("encoder"), 0);
    EXPECT_EQ(standin_live("command buffer"), 0);
}

TEST_F(Passes, ANonTextureTargetEndsThePassAndOpensNone) {
    call("gpu_pass", {target, 0, 0, 1});
    // The first bad target arrives while a good pass is open and the second when none is. Both
    // must give the same message, and the old pass must not stay open to collect draws meant for
    // the new one.
    for (int32_t bad : {0, buffer}) {
        call("gpu_pass", {bad, 0, 0, 1});
        EXPECT_EQ(error(), "gpu_pass: not a texture to draw into");
    }
    EXPECT_EQ(standin_live("render pass"), 0);
    call("gpu_draw", {3, 1, 0, 0});
    EXPECT_EQ(count("wgpuRenderPassEncoderDraw"), 0u);
    call("gpu_submit");
    EXPECT_EQ(count("wgpuQueueSubmit"), 1u);  // the encoder stayed
    // The submit has used up the encoder. From this empty state a refused target must not create
    // another, or a later submit would send an empty command buffer.
    standin_clear_calls();
    call("gpu_pass", {0, 0, 0, 1});
    EXPECT_EQ(count("wgpuDeviceCreateCommandEncoder"), 0u) << "no encoder for nothing";
}

TEST_F(Passes, CommandsOfARenderPass) {
    call("gpu_pass", {target, 0, 0, 1});
    call("gpu_pipeline", {render});
    call("gpu_bind", {3, group});
    // The arguments are slot, buffer and byte offset. The bound size is whatever remains of the 64
    // byte buffer: offset 16 leaves 48 here, and offset 8 leaves 56 for the first index buffer
    // below.
    call("gpu_vertices", {0, buffer, 16});
    call("gpu_vertices", {3, buffer, 0});
    // The middle argument picks the index width: 2 gives 16-bit indices and 1 gives 32-bit ones.
    // The numbers run opposite to the WebGPU format values checked below, so passing the code
    // straight through would swap the two.
    call("gpu_indices", {buffer, 2, 8});
    call("gpu_indices", {buffer, 1, 0});
    call("gpu_draw", {3, 2, 1, -1});
    call("gpu_draw_indexed", {6, 1, 0, -3, 0});
    EXPECT_TRUE(take_logs().empty());
    EXPECT_EQ(field(calls("wgpuRenderPassEncoderSetBindGroup")[0], "index"), "3");
    EXPECT_EQ(field(calls("wgpuRenderPassEncoderSetBindGroup")[0], "dynamic"), "0/null");
    EXPECT_EQ(field(calls("wgpuRenderPassEncoderSetVertexBuffer")[0], "offset"), "16");
    EXPECT_EQ(field(calls("wgpuRenderPassEncoderSetVertexBuffer")[0], "size"), "48");
    EXPECT_EQ(field(calls("wgpuRenderPassEncoderSetVertexBuffer")[1], "slot"), "3");
    EXPECT_EQ(field(calls("wgpuRenderPassEncoderSetIndexBuffer")[0], "format"), "1");  // 16-bit
    EXPECT_EQ(field(calls("wgpuRenderPassEncoderSetIndexBuffer")[0], "size"), "56");
    EXPECT_EQ(field(calls("wgpuRenderPassEncoderSetIndexBuffer")[1], "format"), "2");  // 32-bit
    std::string draw = calls("wgpuRenderPassEncoderDraw")[0];
    // The text up to the first space after '#' holds the call name and the pass handle, which is
    // skipped so that only the arguments are compared. The guest's -1 for the first instance is
    // reread as unsigned, giving 4294967295, whereas the base vertex of the indexed draw stays
    // signed at -3.
    EXPECT_EQ(draw.substr(draw.find(' ', draw.find('#'))), " 3 2 1 4294967295");
    std::string indexed = calls("wgpuRenderPassEncoderDrawIndexed")[0];
    EXPECT_EQ(indexed.substr(indexed.find(' ', indexed.find('#'))), " 6 1 0 -3 0");
}

TEST_F(Passes, MisuseIsReportedOrIgnoredAsItShouldBe) {
    // The rows also fix the order of the checks in gpu_bind: index -1 is reported even with no
    // pass open, while a valid index and group with no pass is silent. Slot 3 is accepted in the
    // test above, so the 4 used here is the first value past the end for both groups and vertex
    // buffers.
    struct {
        const char* name;
        std::vector<int32_t> args;
        bool render_pass;  // with a render pass open, else none
        const char* message;  // "" for a silent case
    } cases[] = {
        {"gpu_pipeline", {render}, false, "gpu_pipeline: no pass, or the wrong kind of pipeline"},
        {"gpu_pipeline", {compute}, true, "gpu_pipeline: no pass, or the wrong kind of pipeline"},
        {"gpu_pipeline", {buffer}, true, "gpu_pipeline: no pass, or the wrong kind of pipeline"},
        {"gpu_bind", {4, group}, true, "gpu_bind: not a bind group"},
        {"gpu_bind", {-1, group}, false, "gpu_bind: not a bind group"},
        {"gpu_bind", {0, buffer}, true, "gpu_bind: not a bind group"},
        {"gpu_bind", {0, group}, false, ""},
        {"gpu_vertices", {4, buffer, 0}, true, "gpu_vertices: no pass, or not a buffer"},
        {"gpu_vertices", {0, buffer, -4}, true, "gpu_vertices: no pass, or not a buffer"},
        {"gpu_vertices", {0, target, 0}, true, "gpu_vertices: no pass, or not a buffer"},
        {"gpu_vertices", {0, buffer, 0}, false, "gpu_vertices: no pass, or not a buffer"},
        {"gpu_indices", {buffer, 1, -4}, true, "gpu_indices: no pass, or not a buffer"},
        {"gpu_indices", {group, 1, 0}, true, "gpu_indices: no pass, or not a buffer"},
        {"gpu_indices", {buffer, 1, 0}, false, "gpu_indices: no pass, or not a buffer"},
        {"gpu_draw", {3, 1, 0, 0}, false, ""},
        {"gpu_draw_indexed", {3, 1, 0, 0, 0}, false, ""},
        {"gpu_dispatch", {1, 1, 1}, true, "gpu_dispatch: not in a compute pass"},
        {"gpu_dispatch", {1, 1, 1}, false, "gpu_dispatch: not in a compute pass"},
        {"gpu_end", {}, false, ""},
        {"gpu_submit", {}, false, ""},
    };
    for (auto& c : cases) {
        // Submitting first drops any pass or encoder left by the previous row, so the rows do not
        // depend on their order. Logs and calls are cleared after the optional pass is opened,
        // which leaves just the command under test to be judged.
        call("gpu_submit");
        if (c.render_pass) call("gpu_pass", {target, 0, 0, 1});
        take_logs();
        standin_clear_calls();
        call(c.name, c.args);
        std::vector<std::string> logs = take_logs();
        if (c.message[0]) {
            EXPECT_EQ(logs, (std::vector<std::string>{c.message})) << c.name;
        } else {
            EXPECT_TRUE(logs.empty()) << c.name;
        }
        // The total covers every WebGPU function, so a row fails even if the command merely
        // created an encoder or ended a pass before giving up.
        EXPECT_EQ(standin_call_count(), 0u) << c.name << " recorded nothing";
    }
}

TEST_F(Passes, ComputePasses) {
    call("gpu_pass", {target, 0, 0, 1});
    // Render and compute passes share the single open slot, so starting a compute pass ends the
    // render pass first. Both are recorded into the same encoder, as the encoder count at the end
    // shows.
    call("gpu_compute_pass");
    EXPECT_EQ(count("wgpuRenderPassEncoderEnd"), 1u);
    EXPECT_EQ(field(calls("wgpuCommandEncoderBeginComputePass")[0], "descriptor"), "null");
    call("gpu_pipeline", {compute});
    call("gpu_bind", {1, group});
    call("gpu_dispatch", {4, 2, 1});
    call("gpu_draw", {3, 1, 0, 0});  // no render pass: nothing
    EXPECT_TRUE(take_logs().empty());
    EXPECT_EQ(count("wgpuComputePassEncoderSetPipeline"), 1u);
    EXPECT_EQ(field(calls("wgpuComputePassEncoderSetBindGroup")[0], "index"), "1");
    EXPECT_EQ(count("wgpuComputePassEncoderDispatchWorkgroups"), 1u);
    EXPECT_EQ(count("wgpuRenderPassEncoderDraw"), 0u);
    // Ending a pass leaves the encoder alive. The dispatch that follows is reported because no
    // pass is open, and the submit still has the earlier work to send.
    call("gpu_end");
    EXPECT_EQ(count("wgpuComputePassEncoderEnd"), 1u);
    EXPECT_EQ(standin_live("compute pass"), 0);
    call("gpu_dispatch", {1, 1, 1});
    EXPECT_EQ(error(), "gpu_dispatch: not in a compute pass");
    call("gpu_submit");
    EXPECT_EQ(count("wgpuQueueSubmit"), 1u);
    EXPECT_EQ(count("wgpuDeviceCreateCommandEncoder"), 1u);
}

TEST_F(Passes, AReadBackGoesAheadOfTheOpenEncoder) {
    call("gpu_pass", {target, 0, 0, 1});
    // The read returns the number of bytes copied. It records and submits through a second
    // encoder, so it does not see work the guest has recorded but not yet submitted, and it need
    // not close the guest's pass to do its job.
    EXPECT_EQ(value("gpu_buffer_read", {buffer, 0, 0x300, 4}), 4);
    EXPECT_EQ(count("wgpuDeviceCreateCommandEncoder"), 2u);  // the read's own
    EXPECT_EQ(count("wgpuQueueSubmit"), 1u);
    EXPECT_EQ(standin_live("render pass"), 1) << "the guest's pass is left open";
}

TEST_F(Passes, RecordedWorkWebGPURefusesIsDroppedNotSubmitted) {
    // wgpu-native ends the process when asked to submit such work (so does the
    // stand-in): the refusal must surface at the finish and the work stay behind.
    for (const char* command : {"wgpuRenderPassEncoderDraw", "wgpuRenderPassEncoderSetVertexBuffer",
                                "wgpuComputePassEncoderDispatchWorkgroups"}) {
        // One of the three commands is set to be refused in each round. The sequence below uses
        // all of them, so the refusal is met whichever one is armed, in the render pass or in the
        // compute pass.
        standin_on(command, "invalid", "that does not fit", 1);
        call("gpu_pass", {target, 0, 0, 1});
        call("gpu_vertices", {0, buffer, 0});
        call("gpu_draw", {3, 1, 0, 0});
        call("gpu_compute_pass");
        call("gpu_dispatch", {1, 1, 1});
        call("gpu_submit");
        EXPECT_EQ(error(), "GPU: that does not fit") << command;
        // The whole log is compared, so the refusal must be told once and not again for the
        // commands or the submit that come after it.
        EXPECT_EQ(take_logs(), (std::vector<std::string>{"GPU: that does not fit"})) << command;
        EXPECT_TRUE(calls("wgpuQueueSubmit").empty()) << command;
        EXPECT_EQ(standin_live("encoder"), 0);
        EXPECT_EQ(standin_live("command buffer"), 0);
    }
    // The record was not cleared in the loop, so a count of one also confirms that none of the
    // three refused rounds reached the queue.
    call("gpu_pass", {target, 0, 0, 1});
    call("gpu_submit");
    EXPECT_EQ(calls("wgpuQueueSubmit").size(), 1u) << "the next work goes as usual";
}

TEST_F(Passes, APresentWhoseWorkIsRefusedPublishesNothingAndLives) {
    int32_t screen = value("gpu_screen", {64, 64});
    standin_on("wgpuRenderPassEncoderDraw", "invalid", "no pipeline", 1);
    call("gpu_pass", {screen, 0, 0, 1});
    call("gpu_draw", {3, 1, 0, 0});
    // Present has to submit the recorded work together with its copy of the screen. Since that
    // submit is dropped, no buffer may be mapped and no frame handed to the host.
    call("gpu_present", {0});
    EXPECT_EQ(error(), "GPU: no pipeline");
    EXPECT_TRUE(calls("wgpuQueueSubmit").empty());
    EXPECT_TRUE(g_host.frames.empty()) << "the copy was refused with the work: no stale picture";
    EXPECT_TRUE(calls("wgpuBufferMapAsync").empty());
    // The same screen handle is used again without a new gpu_screen call. The clear colour is
    // opaque black, so the fourth byte of the first pixel, its alpha, is 0xFF while the colour
    // bytes are zero.
    call("gpu_pass", {screen, 0, (int32_t)0xFF000000u, 1});
    call("gpu_present", {0});
    EXPECT_EQ(calls("wgpuQueueSubmit").size(), 1u);
    EXPECT_EQ(g_host.frames.back().rows[3], 0xFF);
}
