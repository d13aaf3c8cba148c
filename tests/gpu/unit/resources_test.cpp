// tests/gpu/unit/resources_test.cpp: buffers, textures, samplers and shaders as the
// bridge describes them to WebGPU (the flag and format tables, the limits and
// the byte budget), uploads, and the read-back with its refusals.
#include "fixture.h"

#include <string.h>

namespace {

// Sizes reach the bridge as int32_t; the largest product built from this here, 256 * MiB, is 2^28
// and leaves room to add 1 without overflow.
const int32_t MiB = 1 << 20;

}  // namespace

// The numbers pin two limits: one buffer may hold at most 256 MiB, and everything alive together
// at most 512 MiB. Two full buffers reach the second limit exactly, so the 4 bytes asked for next
// fail although that size alone is fine.
TEST_F(Bridge, BufferSizesAndTheByteBudget) {
    start_ready();
    // Zero and negative sizes get the same message as one byte over the limit, so a caller can't
    // tell the cases apart by the text.
    for (int32_t size : {0, -1, 256 * MiB + 1}) {
        EXPECT_EQ(value("gpu_buffer", {size, 1}), 0) << size;
        EXPECT_EQ(error(), "buffer too big");
    }
    // The sizes are tested before the library is asked, so a refusal leaves nothing to release.
    EXPECT_TRUE(calls("wgpuDeviceCreateBuffer").empty());
    int32_t first = value("gpu_buffer", {256 * MiB, 1});
    EXPECT_NE(first, 0);
    EXPECT_NE(value("gpu_buffer", {256 * MiB, 1}), 0);  // the budget is full now
    EXPECT_EQ(value("gpu_buffer", {4, 1}), 0);
    EXPECT_EQ(error(), "buffer too big");
    // Format 2 takes one byte a texel, so this is the smallest texture there is, and even that no
    // longer fits.
    EXPECT_EQ(value("gpu_texture", {1, 1, 2, 0}), 0);  // textures share it
    // The charge has to be taken back on release, or a module that replaces its buffers would run
    // out of budget with little alive.
    call("gpu_release", {first});
    EXPECT_NE(value("gpu_buffer", {4, 1}), 0);
}

// Each of the four low flag bits adds one usage to a fixed base of 0xc, the two copy usages that
// uploads and read-backs depend on. Flag 1 adds 0x20, giving 0x2c; flags 15 add 0x20, 0x10, 0x40
// and 0x80, giving 0xfc. Higher bits are dropped: 16 gives the bare base, and -1, with all bits
// set, the same as 15.
TEST_F(Bridge, BufferFlagsBecomeUsages) {
    start_ready();
    struct {
        int32_t flags;
        const char* usage;
    } cases[] = {{0, "0xc"}, {1, "0x2c"}, {2, "0x1c"}, {4, "0x4c"}, {8, "0x8c"}, {15, "0xfc"}, {16, "0xc"},
                 {-1, "0xfc"}};
    for (auto& c : cases) {
        // Without this, index 0 below would still be the first case's call, and later cases would
        // be compared with the wrong line.
        standin_clear_calls();
        ASSERT_NE(value("gpu_buffer", {64, c.flags}), 0);
        std::string line = calls("wgpuDeviceCreateBuffer")[0];
        EXPECT_EQ(field(line, "usage"), c.usage) << c.flags;
        EXPECT_EQ(field(line, "size"), "64");
        EXPECT_EQ(field(line, "mapped"), "0");
        EXPECT_EQ(field(line, "label"), "(null)");
        EXPECT_EQ(field(line, "chain"), "null");
    }
}

TEST_F(Bridge, TextureFormatsUsagesAndSizes) {
    start_ready();
    // Indexed by the module's own format number, 0 to 6; the strings are the values WebGPU must
    // receive. A new format needs an entry here, in the bytes-per-texel table further down and in
    // both loop bounds.
    const char* formats[] = {"0x16", "0x1b", "0x1", "0xe", "0x28", "0x29", "0x30"};
    for (int32_t f = 0; f < 7; f++) {
        standin_clear_calls();
        int32_t handle = value("gpu_texture", {16, 8, f, 1});
        ASSERT_NE(handle, 0) << f;
        std::string line = calls("wgpuDeviceCreateTexture")[0];
        EXPECT_EQ(field(line, "format"), formats[f]);
        EXPECT_EQ(field(line, "size"), "16x8x1");
        EXPECT_EQ(field(line, "dimension"), "2");
        EXPECT_EQ(field(line, "mips"), "1");
        EXPECT_EQ(field(line, "samples"), "1");
        EXPECT_EQ(field(line, "viewFormats"), "0/null");
        EXPECT_EQ(field(calls("wgpuTextureCreateView")[0], "descriptor"), "null");
        call("gpu_release", {handle});
    }
    // The module holds one handle per texture and never sees the view made with it, so releasing
    // that handle has to let the view go too.
    EXPECT_EQ(standin_live("view"), 0);

    // For format 0 the base is 0x3, copying both ways, and flags 1, 2 and 4 add 0x4, 0x10 and 0x8:
    // flags 7 make 0x1f. Flag 8 is unknown and adds nothing. Format 6 ignores the flags and gets
    // 0x10, a render attachment and no more, even when the module passes 0.
    struct {
        int32_t format, flags;
        const char* usage;
    } usages[] = {{0, 0, "0x3"}, {0, 1, "0x7"}, {0, 2, "0x13"}, {0, 4, "0xb"}, {0, 7, "0x1f"},
                  {0, 8, "0x3"}, {6, 1, "0x10"}, {6, 0, "0x10"}, {6, 7, "0x10"}};
    for (auto& u : usages) {
        standin_clear_calls();
        int32_t handle = value("gpu_texture", {16, 16, u.format, u.flags});
        ASSERT_NE(handle, 0);
        EXPECT_EQ(field(calls("wgpuDeviceCreateTexture")[0], "usage"), u.usage) << u.format << "/" << u.flags;
        call("gpu_release", {handle});
    }
}

TEST_F(Bridge, TexturesRefusedBySizeFormatOrBudget) {
    start_ready();
    // A side may be 1 to 8192 and a format 0 to 6, so the rows step just outside each end. The
    // last row has legal sides and a legal format: 8192 * 8192 texels at 16 bytes are 2^30 bytes,
    // more than the whole 512 MiB budget.
    const std::vector<std::vector<int32_t>> refused = {
        {0, 16, 0, 1}, {16, 0, 0, 1}, {8193, 16, 0, 1}, {16, 8193, 0, 1}, {-4, 16, 0, 1},
        {16, 16, 7, 1}, {16, 16, -1, 1}, {8192, 8192, 5, 1} /* 1 GiB */};
    for (auto& args : refused) {
        EXPECT_EQ(value("gpu_texture", args), 0) << args[0] << "x" << args[1] << " format " << args[2];
        EXPECT_EQ(error(), "texture too big, or not a format OLLIX knows");
    }
    EXPECT_TRUE(calls("wgpuDeviceCreateTexture").empty());
    // The same sides at 4 bytes a texel do fit, so it was the byte count that failed the last row
    // above, not the dimensions.
    EXPECT_NE(value("gpu_texture", {8192, 8192, 0, 1}), 0);  // 256 MiB
}

// At 1024 x 1024 a texture takes as many MiB as its format has bytes per texel, which lets the
// free room be set in whole MiB. For format 5 the buffers take 256 + 240 MiB and leave 16, just
// what the texture needs.
TEST_F(Bridge, TexturesCountTheirBytesPerTexel) {
    start_ready();
    // Fill the budget but for `bytes` MiB, then a 1024 x 1024 texture of each
    // format fits exactly, and one row more does not.
    const int32_t bytes[] = {4, 4, 1, 4, 8, 16, 4};
    for (int32_t f = 0; f < 7; f++) {
        // It takes two buffers because a single one may not exceed 256 MiB, half of the budget.
        int32_t a = value("gpu_buffer", {256 * MiB, 0});
        int32_t b = value("gpu_buffer", {256 * MiB - bytes[f] * MiB, 0});
        ASSERT_TRUE(a && b);
        // The extra row costs 1024 texels, so for the one-byte format the overrun is only 1 KiB.
        // This must come before the fitting texture, while the room is still free.
        EXPECT_EQ(value("gpu_texture", {1024, 1025, f, 0}), 0) << f;
        int32_t t = value("gpu_texture", {1024, 1024, f, 0});
        EXPECT_NE(t, 0) << f;
        // The next format counts on an empty budget; a handle left alive here would make its first
        // two buffers fail.
        for (int32_t h : {a, b, t}) call("gpu_release", {h});
    }
}

// The arguments are texture, x, y, width, height, pointer and bytes per row. A bad pointer traps
// the module, while a bad rectangle or handle only sets the error text and the call does nothing.
TEST_F(Bridge, TextureWritesStayInsideTheTexture) {
    start_ready();
    int32_t texture = value("gpu_texture", {10, 6, 2, 1});  // R8Unorm: a byte a texel
    int32_t buffer = value("gpu_buffer", {64, 0});
    // One past the last valid address of the module's memory, so end - 60 is the last place where
    // the 60 bytes of the full picture fit.
    const int32_t end = (int32_t)g_host.memory.size();

    // Packed rows: bytes per row 0 means 10 bytes, and height * 10 must be in memory.
    standin_clear_calls();
    EXPECT_FALSE(call("gpu_texture_write", {texture, 0, 0, 10, 6, end - 60, 0}).trapped);
    std::string line = calls("wgpuQueueWriteTexture")[0];
    for (auto [name, want] : std::vector<std::pair<std::string, std::string>>{
             {"mip", "0"}, {"origin", "0,0,0"}, {"aspect", "1"}, {"dataSize", "60"}, {"offset", "0"},
             {"bytesPerRow", "10"}, {"rowsPerImage", "6"}, {"size", "10x6x1"}})
        EXPECT_EQ(field(line, name), want) << name;
    call_result r = call("gpu_texture_write", {texture, 0, 0, 10, 6, end - 59, 0});
    EXPECT_TRUE(r.trapped);
    EXPECT_EQ(r.trap, "gpu_texture_write: pixels out of bounds");
    // Six rows of 40 bytes are 240, so this source also ends at the end of memory. The trapped
    // call before it never reached the library, which makes this one entry 1 in the record.
    r = call("gpu_texture_write", {texture, 0, 0, 10, 6, end - 60 * 4, 40});  // a given pitch, unchanged
    EXPECT_FALSE(r.trapped);
    EXPECT_EQ(field(calls("wgpuQueueWriteTexture")[1], "bytesPerRow"), "40");

    // Rectangles that end on the right or bottom edge are inside; one more is not.
    standin_clear_calls();
    // The sums meet the edges exactly: 6 + 4 is the width 10, 5 + 1 is the height 6, and the last
    // rectangle is the single corner texel.
    for (auto& rect : std::vector<std::vector<int32_t>>{{6, 0, 4, 6}, {0, 5, 10, 1}, {9, 5, 1, 1}})
        call("gpu_texture_write", {texture, rect[0], rect[1], rect[2], rect[3], 0, 0});
    EXPECT_EQ(calls("wgpuQueueWriteTexture").size(), 3u);
    take_logs();
    // 7 + 4 is 11, one past the width. Empty and negative rectangles are refused as well. With x
    // at 0x7FFFFFFF, adding the width 1 in 32 bits would turn negative and pass a plain comparison
    // with 10, so the bound has to be tested without that sum wrapping.
    const std::vector<std::vector<int32_t>> outside = {
        {7, 0, 4, 6}, {0, 6, 10, 1}, {-1, 0, 2, 2}, {0, -1, 2, 2}, {0, 0, 0, 1}, {0, 0, 1, 0},
        {0x7FFFFFFF, 0, 1, 1} /* must not wrap */, {0, 0x7FFFFFFF, 1, 1}};
    for (auto& rect : outside) {
        call("gpu_texture_write", {texture, rect[0], rect[1], rect[2], rect[3], 0, 0});
        EXPECT_EQ(error(), "gpu_texture_write: outside the texture") << rect[0] << "," << rect[1];
    }
    // A handle of another kind, the null handle and a number never given out share the message of
    // a bad rectangle.
    for (int32_t handle : {buffer, 0, 4096}) {
        call("gpu_texture_write", {handle, 0, 0, 1, 1, 0, 0});
        EXPECT_EQ(error(), "gpu_texture_write: outside the texture");
    }
    EXPECT_EQ(calls("wgpuQueueWriteTexture").size(), 3u);
}

// The order of the tests is the contract: an empty or negative request is dropped first, then the
// pointer is checked, and the handle's kind is reported for a request whose data is in bounds. The
// arguments are buffer, offset, pointer and length.
TEST_F(Bridge, BufferWritesTestTheirArgumentsFirst) {
    start_ready();
    int32_t buffer = value("gpu_buffer", {64, 0});
    int32_t texture = value("gpu_texture", {4, 4, 0, 1});
    // Past the end of memory by 16 bytes, so a test of the pointer alone would trap even for a
    // length of 0.
    const int32_t beyond = (int32_t)g_host.memory.size() + 16;
    standin_clear_calls();
    // Nothing to write: nothing happens, whatever the pointer.
    for (auto& args : std::vector<std::vector<int32_t>>{{buffer, 0, beyond, 0}, {buffer, 0, 0, -4}, {buffer, -4, 0, 4}})
        EXPECT_FALSE(call("gpu_buffer_write", args).trapped);
    EXPECT_EQ(standin_call_count(), 0u);
    EXPECT_TRUE(take_logs().empty());
    // Same pointer as in the first ignored call; only the length changed from 0 to 4, and now it
    // traps.
    call_result r = call("gpu_buffer_write", {buffer, 0, beyond, 4});
    EXPECT_TRUE(r.trapped);
    EXPECT_EQ(r.trap, "gpu_buffer_write: data out of bounds");
    call("gpu_buffer_write", {texture, 0, 0, 4});
    EXPECT_EQ(error(), "gpu_buffer_write: not a buffer");
    call("gpu_buffer_write", {buffer, 16, 0, 8});
    ASSERT_EQ(calls("wgpuQueueWriteBuffer").size(), 1u);
    EXPECT_EQ(field(calls("wgpuQueueWriteBuffer")[0], "offset"), "16");
    EXPECT_EQ(field(calls("wgpuQueueWriteBuffer")[0], "size"), "8");
}

// WebGPU copies between buffers in multiples of 4 bytes, so a read of 3 goes through a 4-byte
// staging buffer. The rounding must stay inside the bridge: the module gets 3 bytes and its fourth
// is left as it was.
TEST_F(Bridge, ReadingBackThreeBytesWritesExactlyThree) {
    start_ready();
    int32_t buffer = value("gpu_buffer", {16, 0});
    poke(0, "ABCDEFGHIJKLMNOP");
    call("gpu_buffer_write", {buffer, 0, 0, 16});
    // The dots are a guard: if the rounded size were copied out, 'D' would replace the first one
    // behind "ABC".
    memset(g_host.memory.data() + 100, '.', 8);
    standin_clear_calls();
    EXPECT_EQ(value("gpu_buffer_read", {buffer, 0, 100, 3}), 3);
    EXPECT_EQ(peek(100, 5), "ABC..");
    // 0x9 is map-read plus copy destination. WebGPU lets a mappable read buffer have no other
    // usage besides that one, which is why the module's own buffer can't be mapped directly.
    EXPECT_EQ(field(calls("wgpuDeviceCreateBuffer")[0], "usage"), "0x9");
    EXPECT_EQ(field(calls("wgpuDeviceCreateBuffer")[0], "size"), "4");
    EXPECT_EQ(field(calls("wgpuCommandEncoderCopyBufferToBuffer")[0], "size"), "4");
    EXPECT_EQ(field(calls("wgpuCommandEncoderCopyBufferToBuffer")[0], "at"), "0");
    std::string map = calls("wgpuBufferMapAsync")[0];
    EXPECT_EQ(field(map, "mode"), "1");
    EXPECT_EQ(field(map, "offset"), "0");
    EXPECT_EQ(field(map, "size"), "4");
    // Mode 2 lets the callback run while the instance's events are processed, so the bridge has to
    // pump them while it waits.
    EXPECT_EQ(field(map, "callbackMode"), "2");
    EXPECT_EQ(field(calls("wgpuDeviceCreateCommandEncoder")[0], "descriptor"), "null");
    EXPECT_EQ(calls("wgpuQueueSubmit").size(), 1u);
    // Everything of the read is gone afterwards: staging buffer, encoder, commands.
    EXPECT_EQ(calls("wgpuBufferUnmap").size(), 1u);
    // The one left is the module's own buffer.
    EXPECT_EQ(standin_live("buffer"), 1);
    EXPECT_EQ(standin_live("encoder"), 0);
    EXPECT_EQ(standin_live("command buffer"), 0);

    // 12 + 4 ends exactly at 16, so the last word of the buffer is still readable. A full read
    // returns the length asked for.
    EXPECT_EQ(value("gpu_buffer_read", {buffer, 12, 100, 4}), 4);
    EXPECT_EQ(peek(100, 4), "MNOP");
}

// Because the copy is rounded up to 4 bytes, the bound applies to the rounded length, not to the
// one asked for. Rows whose plain range would fit, such as 12 + 3 in 15 bytes, are therefore
// refused with 0 and an error, and never answered with made-up or partial bytes.
TEST_F(Bridge, AReadBackWebGPUWouldRefuseIsRefusedNotFaked) {
    start_ready();
    int32_t sixteen = value("gpu_buffer", {16, 0});
    int32_t fifteen = value("gpu_buffer", {15, 0});
    standin_clear_calls();
    struct {
        int32_t buffer, offset, length;
    } refused[] = {
        {sixteen, 2, 4},   // the copy's offset must be a multiple of 4
        {sixteen, 16, 4},  // past the end
        {sixteen, 8, 9},   // 12 bytes after rounding up
        {fifteen, 12, 3},  // 4 bytes at 12 run past 15
        {fifteen, 0, 15},  // 16 after rounding
    };
    for (auto& c : refused) {
        memset(g_host.memory.data() + 100, '.', 16);
        EXPECT_EQ(value("gpu_buffer_read", {c.buffer, c.offset, 100, c.length}), 0) << c.offset << "+" << c.length;
        EXPECT_EQ(error(), "gpu_buffer_read: outside the buffer");
        // The destination must be untouched after a refusal, since the module may still hold live
        // data there.
        EXPECT_EQ(peek(100, 16), std::string(16, '.'));
    }
    EXPECT_TRUE(calls("wgpuCommandEncoderCopyBufferToBuffer").empty());
    // The range is checked before the staging buffer is made, so a refusal costs no GPU work.
    EXPECT_TRUE(calls("wgpuDeviceCreateBuffer").empty());
    // The odd size of the buffer is no obstacle in itself: 12 needs no rounding and ends before
    // 15.
    EXPECT_EQ(value("gpu_buffer_read", {fifteen, 0, 100, 12}), 12);
}

// Failures of three kinds: arguments that do nothing, a destination that traps, and faults of the
// library partway through the read. The last kind must still release the staging buffer, which the
// final count checks.
TEST_F(Bridge, ReadBackFailures) {
    start_ready();
    int32_t buffer = value("gpu_buffer", {16, 0});
    int32_t sampler = value("gpu_sampler", {0, 0});
    const int32_t beyond = (int32_t)g_host.memory.size();
    // A length of 0 is answered before the pointer is looked at, as the third row shows with an
    // address just past memory.
    for (auto& args : std::vector<std::vector<int32_t>>{{buffer, 0, 0, 0}, {buffer, -4, 0, 4}, {buffer, 0, beyond, 0}})
        EXPECT_EQ(call("gpu_buffer_read", args).value, 0);
    // Four bytes from 3 before the end run one byte over.
    call_result r = call("gpu_buffer_read", {buffer, 0, beyond - 3, 4});
    EXPECT_TRUE(r.trapped);
    EXPECT_EQ(r.trap, "gpu_buffer_read: buffer out of bounds");
    EXPECT_EQ(value("gpu_buffer_read", {sampler, 0, 0, 4}), 0);
    EXPECT_EQ(error(), "gpu_buffer_read: not a buffer");

    // The last argument limits the fault to a single call, so each read below meets just the one
    // scripted ahead of it.
    standin_on("wgpuBufferMapAsync", "map_fail", "mapping refused", 1);
    EXPECT_EQ(value("gpu_buffer_read", {buffer, 0, 0, 4}), 0);
    EXPECT_EQ(error(), "reading from the GPU: mapping refused");
    standin_on("wgpuDeviceCreateBuffer", "scope_error", "no staging", 1);
    EXPECT_EQ(value("gpu_buffer_read", {buffer, 0, 0, 4}), 0);
    // An error caught by the scope around the staging buffer reaches the log with the name of the
    // step that failed.
    EXPECT_EQ(take_logs().back(), "OLLIX GPU: read buffer failed -- GPU: no staging");
    // Here the mapping itself succeeds but yields no pointer, so the read has to give up before
    // copying anything.
    standin_on("wgpuBufferGetConstMappedRange", "null", "", 1);
    EXPECT_EQ(value("gpu_buffer_read", {buffer, 0, 0, 4}), 0);
    EXPECT_EQ(standin_live("buffer"), 1) << "every staging buffer was released";
}

// Unknown arguments fall back and don't fail: a filter other than 1 becomes nearest (1), an
// address mode other than 1 or 2 becomes clamp-to-edge (1). So {5, 9} and {2, -1} give the same
// sampler as {0, 0}.
TEST_F(Bridge, SamplerArguments) {
    start_ready();
    struct {
        int32_t filter, address;
        const char *filtering, *mode;
    } cases[] = {{1, 2, "2", "3,3,3"}, {0, 0, "1", "1,1,1"}, {5, 9, "1", "1,1,1"}, {1, 1, "2", "2,2,2"},
                 {2, -1, "1", "1,1,1"}};
    for (auto& c : cases) {
        standin_clear_calls();
        ASSERT_NE(value("gpu_sampler", {c.filter, c.address}), 0);
        std::string line = calls("wgpuDeviceCreateSampler")[0];
        EXPECT_EQ(field(line, "mag"), c.filtering);
        EXPECT_EQ(field(line, "min"), c.filtering);
        EXPECT_EQ(field(line, "address"), c.mode);
        // The mip filter stays nearest even when filter 1 asks for linear; the bridge's textures
        // have a single mip level, so there is nothing to blend.
        EXPECT_EQ(field(line, "mip"), "1");
        EXPECT_EQ(field(line, "lod"), "0..1");
        EXPECT_EQ(field(line, "compare"), "0");
        EXPECT_EQ(field(line, "anisotropy"), "1");
    }
}

// Lengths outside 1 byte to 1 MiB are dropped without a word, a source out of memory traps, and a
// good one is compiled only up to its first NUL.
TEST_F(Bridge, ShaderSources) {
    start_ready();
    // Plants a known error text. If a refused length reported anything, this text would be
    // replaced, so finding it again proves the silence.
    standin_on("wgpuDeviceCreateSampler", "scope_error", "before", 1);
    value("gpu_sampler", {0, 0});
    take_logs();
    standin_clear_calls();
    for (int32_t length : {0, -1, (1 << 20) + 1}) EXPECT_EQ(value("gpu_shader", {0, length}), 0);
    EXPECT_EQ(standin_call_count(), 0u);
    EXPECT_EQ(error(), "GPU: before") << "a refused length reports nothing";

    call_result r = call("gpu_shader", {(int32_t)g_host.memory.size() - 4, 5});
    EXPECT_TRUE(r.trapped);
    EXPECT_EQ(r.trap, "gpu_shader: source out of bounds");

    // The length is given because the constructor would otherwise stop at the NUL: 21 bytes of
    // code, the NUL and 7 bytes of "ignored" make 29.
    const std::string source = std::string("@compute fn main() {}\0ignored", 29);
    poke(0, source);
    // Handle 1 shows that neither the failed sampler nor the refused shaders used up a slot.
    EXPECT_EQ(value("gpu_shader", {0, (int32_t)source.size()}), 1);
    std::string line = calls("wgpuDeviceCreateShaderModule")[0];
    EXPECT_EQ(field(line, "sType"), "2");
    EXPECT_EQ(field(line, "next"), "null");
    EXPECT_EQ(field(line, "length"), "21");  // up to the NUL
    EXPECT_NE(line.find("code=@compute fn main() {}"), std::string::npos);
    EXPECT_EQ(value("gpu_shader", {0, 1 << 20}), 2);  // 1 MiB is allowed
}

// The charge limits how much source can be compiled, since the library's own memory for a module
// isn't visible to the bridge. Each case is tried with one byte too little free, then with exactly
// enough, then released to see the charge returned.
TEST_F(Bridge, ShadersCountTheirSourceInTheByteBudget) {
    start_ready();
    // 128 bytes for each byte compiled, and every "fn" times every "var" on top.
    struct {
        // A std::string and not a char pointer, so that the last case keeps its embedded NUL and
        // what follows it.
        std::string source;
        // The third case is 40 bytes long with two "fn" and one "var": 5120 + 2 = 5122. In the
        // fourth the words touch and still count, 2 * 3 on top of 1664. In the last only the 9
        // bytes before the NUL count, and the "var" behind it adds nothing.
        int32_t bytes;
    } cases[] = {
        {"x", 128},
        {"fn a() {}", 128 * 9},
        {"var<private> v: f32; fn a() {} fn b() {}", 128 * 40 + 2 * 1},
        {"fnfnvarvarvar", 128 * 13 + 2 * 3},
        {std::string("fn a() {}\0var<private> v: f32;", 30), 128 * 9},  // what is compiled ends at the NUL
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.source);
        poke(0, c.source);
        const int32_t length = (int32_t)c.source.size();
        // The budget full but for one byte less than the shader needs: refused.
        int32_t a = value("gpu_buffer", {256 * MiB, 0});
        // With the first buffer at 256 MiB this leaves bytes - 1 free; for "x" that is 127 of the
        // 128 needed.
        int32_t b = value("gpu_buffer", {256 * MiB - c.bytes + 1, 0});
        ASSERT_TRUE(a && b);
        standin_clear_calls();
        // Drops earlier lines, so the log checked below holds this refusal alone, reported once.
        take_logs();
        EXPECT_EQ(value("gpu_shader", {0, length}), 0);
        EXPECT_EQ(error(), "shader too big");
        EXPECT_EQ(take_logs(), (std::vector<std::string>{"shader too big"}));
        EXPECT_TRUE(calls("wgpuDeviceCreateShaderModule").empty());
        // Exactly the room it needs: made, and nothing else fits beside it.
        call("gpu_release", {b});
        // One byte smaller than before, which leaves room for precisely this shader.
        b = value("gpu_buffer", {256 * MiB - c.bytes, 0});
        ASSERT_NE(b, 0);
        int32_t shader = value("gpu_shader", {0, length});
        EXPECT_NE(shader, 0);
        // Even one byte is refused now, so the shader was charged its full cost and the budget
        // isn't rounded.
        EXPECT_EQ(value("gpu_buffer", {1, 0}), 0);
        // Released, it gives its bytes back.
        call("gpu_release", {shader});
        // A buffer as large as the charge fits, so the whole amount came back and not just the
        // length of the source.
        int32_t in_its_place = value("gpu_buffer", {c.bytes, 0});
        EXPECT_NE(in_its_place, 0);
        for (int32_t h : {a, b, in_its_place}) call("gpu_release", {h});
    }
    EXPECT_EQ(standin_live("shader"), 0);
    EXPECT_EQ(standin_live("buffer"), 0);
}
