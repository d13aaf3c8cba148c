// tests/gpu/unit/pipelines_test.cpp: render pipelines from the guest's records
// (the code tables, the distribution of attributes over vertex buffers, the fixed
// fields), compute pipelines, bind groups against a pipeline's layout, and the
// traps and messages of all three.
#include "fixture.h"

#include <string.h>

namespace {

// Guest memory layout of these tests.
const uint32_t NAMES = 0x1000;        // "vs\0fs\0main\0"
const uint32_t DESCRIPTION = 0x2000;  // 40 bytes
const uint32_t BUFFERS = 0x3000;      // vertex buffer entries
const uint32_t ATTRIBUTES = 0x4000;   // attribute entries
const uint32_t BINDINGS = 0x5000;     // binding entries
// Offsets into the string at NAMES: "vs" and its NUL take three bytes, and so do "fs" and its NUL,
// which puts "main" at 6.
const int32_t VS = NAMES, FS = NAMES + 3, MAIN = NAMES + 6;

// Packs words low byte first, the order in which guest memory holds them, whatever the host's own
// order: 20 becomes the bytes 14 00 00 00.
std::string le(std::vector<uint32_t> words) {
    std::string out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++) out += (char)((w >> (8 * i)) & 0xFF);
    return out;
}

// The members stand in the order of the guest's first eight words, and the tables below fill them
// by position, so {0, 0, 0, 2} sets depth to 2. Reordering them would silently change what those
// rows test. Members left out keep their defaults, which matters for format, whose default is 1
// and not 0.
struct description {
    uint32_t topology = 0, cull = 0, blend = 0, depth = 0, depth_write = 0, format = 1;
    uint32_t buffers = 0, attributes = 0;
};

}  // namespace

class Pipelines : public Bridge {
protected:
    int32_t shader = 0;
    void SetUp() override {
        Bridge::SetUp();
        if (IsSkipped()) return;
        start_ready();
        poke(NAMES, std::string("vs\0fs\0main\0", 11));
        poke(0, "shader source");
        shader = value("gpu_shader", {0, 13});
        ASSERT_NE(shader, 0);
        standin_clear_calls();
    }
    // Writes the description and makes the pipeline; the record line of its creation.
    std::string make(const description& d, int32_t* handle = nullptr) {
        // The two addresses are written as words 8 and 9 even when the counts are zero, so a test
        // that sets a count needs only to fill BUFFERS or ATTRIBUTES beforehand.
        poke(DESCRIPTION, le({d.topology, d.cull, d.blend, d.depth, d.depth_write, d.format, d.buffers,
                              d.attributes, BUFFERS, ATTRIBUTES}));
        // Clearing right before the call makes the first recorded line the one for this pipeline,
        // however many the test has made already.
        standin_clear_calls();
        int32_t h = value("gpu_render_pipeline", {shader, VS, FS, (int32_t)DESCRIPTION});
        if (handle) *handle = h;
        std::vector<std::string> lines = calls("wgpuDeviceCreateRenderPipeline");
        // An empty string stands for a pipeline whose creation was never asked for. The caller's
        // field checks then fail with a message, where indexing an empty vector would be
        // undefined.
        return lines.empty() ? "" : lines[0];
    }
};

TEST_F(Pipelines, TheFixedFieldsOfARenderPipeline) {
    int32_t handle = 0;
    std::string line = make({}, &handle);
    EXPECT_NE(handle, 0);
    for (auto [name, want] : std::vector<std::pair<std::string, std::string>>{
             {"chain", "null"}, {"label", "(null)"}, {"layout", "null"}, {"vertex", "vs"}, {"constants", "0"},
             {"buffers", "0/null"}, {"strip", "0"}, {"frontFace", "1"}, {"unclipped", "0"}, {"depth", "none"},
             {"multisample", "1/0xffffffff/0"}, {"module", "same"}, {"entry", "fs"}, {"targets", "1"},
             {"format", "0x1b"}, {"blend", "none"}, {"mask", "0xf"}})
        EXPECT_EQ(field(line, name), want) << name << " in " << line;
}

TEST_F(Pipelines, CodeTables) {
    // Unknown codes do not fail but fall back: topology 9 acts like 0, cull 3 like 0 and blend 77
    // like 3, while colour format 7 gives format 0. The wanted numbers are WebGPU's enum values,
    // which is why cull 1 becomes 3 and cull 2 stays 2.
    struct {
        const char* what;
        description d;
        const char* name;
        const char* want;
    } cases[] = {
        {"topology 0", {}, "topology", "4"},
        {"topology 1", {1}, "topology", "5"},
        {"topology 2", {2}, "topology", "2"},
        {"topology 3", {3}, "topology", "1"},
        {"topology 9", {9}, "topology", "4"},
        {"cull 0", {0, 0}, "cull", "1"},
        {"cull 1", {0, 1}, "cull", "3"},
        {"cull 2", {0, 2}, "cull", "2"},
        {"cull 3", {0, 3}, "cull", "1"},
        {"blend 1", {0, 0, 1}, "blend", "1/5/6,1/2/6"},
        {"blend 2", {0, 0, 2}, "blend", "1/2/2,1/2/2"},
        {"blend 3", {0, 0, 3}, "blend", "1/2/1,1/2/1"},
        {"blend 77", {0, 0, 77}, "blend", "1/2/1,1/2/1"},
        {"format 0", {0, 0, 0, 0, 0, 0}, "format", "0x16"},
        {"format 7", {0, 0, 0, 0, 0, 7}, "format", "0x0"},
        {"depth 1", {0, 0, 0, 1, 1}, "depth", "format=0x30"},
        {"depth 1 write", {0, 0, 0, 1, 1}, "write", "1"},
        {"depth 2 no write", {0, 0, 0, 2, 0}, "write", "0"},
        {"depth 1 less", {0, 0, 0, 1}, "compare", "2"},
        {"depth 2 less-equal", {0, 0, 0, 2}, "compare", "4"},
        {"depth 3 greater", {0, 0, 0, 3}, "compare", "5"},
        {"depth 4 always", {0, 0, 0, 4}, "compare", "8"},
        {"depth stencil faces", {0, 0, 0, 4}, "stencilFront", "8/0/0/0"},
        {"depth stencil back", {0, 0, 0, 4}, "stencilBack", "8/0/0/0"},
        {"depth masks", {0, 0, 0, 4}, "masks", "0/0"},
        {"depth bias", {0, 0, 0, 4}, "bias", "0/0/0"},
    };
    // Several rows look at the same field, so the label in the first column is what tells a
    // failing row apart.
    for (auto& c : cases) EXPECT_EQ(field(make(c.d), c.name), c.want) << c.what;
}

TEST_F(Pipelines, AttributesGoToTheirBuffersInTheGuestsOrder) {
    // Each buffer entry is a stride and a step code, where 0 steps per vertex (recorded as 1) and
    // 1 per instance (recorded as 2). Attribute entries are four words: location, format code,
    // offset and buffer index.
    poke(BUFFERS, le({20, 0, 12, 1}));
    // (buffer 1, location 2), (buffer 0, location 0), (buffer 1, location 1), (buffer 0, location 3),
    // and one for a buffer that does not exist.
    poke(ATTRIBUTES, le({2, 1, 0, 1, 0, 2, 0, 0, 1, 4, 8, 1, 3, 0, 12, 0, 5, 9, 0, 7}));
    description d;
    d.buffers = 2;
    d.attributes = 5;
    std::string line = make(d);
    // Buffer 1 lists location 2 before location 1 because that is how the guest gave them; nothing
    // is sorted. The fifth attribute names buffer 7 of two, so it is left out without failing the
    // pipeline.
    EXPECT_NE(line.find("buffers=2 [step=1 stride=20 (loc=0 fmt=0x1e off=0) (loc=3 fmt=0x1c off=12)] "
                        "[step=2 stride=12 (loc=2 fmt=0x1d off=0) (loc=1 fmt=0x9 off=8)]"),
              std::string::npos)
        << line;
}

TEST_F(Pipelines, VertexFormatCodes) {
    poke(BUFFERS, le({64, 0}));
    std::string attributes;
    // Codes 0 to 5 are used as they are, and the seventh entry carries the unknown code 9, which
    // must fall back to the format of code 0, 0x1c. Using the code as location too lets the record
    // be matched entry by entry.
    for (uint32_t code = 0; code < 7; code++) attributes += le({code, code == 6 ? 9u : code, 4 * code, 0});
    poke(ATTRIBUTES, attributes);
    description d;
    d.buffers = 1;
    d.attributes = 7;
    std::string line = make(d);
    for (const char* want : {"(loc=0 fmt=0x1c", "(loc=1 fmt=0x1d", "(loc=2 fmt=0x1e", "(loc=3 fmt=0x1f",
                             "(loc=4 fmt=0x9", "(loc=5 fmt=0x20", "(loc=6 fmt=0x1c"})
        EXPECT_NE(line.find(want), std::string::npos) << want << " in " << line;
}

TEST_F(Pipelines, AttributesWithoutBuffersAreTestedButNotUsed) {
    description d;
    d.attributes = 3;
    // Three attributes of 16 bytes need 48 bytes, but 40 remain before the end of memory. The trap
    // must come even though there is no vertex buffer for the attributes to go to.
    poke(DESCRIPTION, le({0, 0, 0, 0, 0, 1, 0, 3, BUFFERS, (uint32_t)g_host.memory.size() - 40}));
    call_result r = call("gpu_render_pipeline", {shader, VS, FS, (int32_t)DESCRIPTION});
    EXPECT_TRUE(r.trapped);
    EXPECT_EQ(r.trap, "gpu_render_pipeline: vertex layout out of bounds");
    // A trap leaves the call early, so a lock still held at that point would block this next call.
    EXPECT_EQ(value("gpu_available"), 1) << "the lock was given back before the trap";
    EXPECT_EQ(field(make(d), "buffers"), "0/null");
}

TEST_F(Pipelines, RenderPipelineTrapsAndMessages) {
    const int32_t end = (int32_t)g_host.memory.size();
    poke(DESCRIPTION, le({0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
    struct {
        std::vector<int32_t> args;
        const char* trap;
    } traps[] = {
        {{shader, VS, FS, end - 39}, "gpu_render_pipeline: description out of bounds"},
        {{shader, end, FS, (int32_t)DESCRIPTION}, "gpu_render_pipeline: description out of bounds"},
        {{shader, VS, end, (int32_t)DESCRIPTION}, "gpu_render_pipeline: description out of bounds"},
    };
    for (auto& t : traps) {
        call_result r = call("gpu_render_pipeline", t.args);
        EXPECT_TRUE(r.trapped);
        EXPECT_EQ(r.trap, t.trap);
    }
    // A name whose NUL would lie past the end of memory is no name either.
    memset(g_host.memory.data() + end - 300, 'a', 300);
    call_result r = call("gpu_render_pipeline", {shader, end - 300, FS, (int32_t)DESCRIPTION});
    EXPECT_TRUE(r.trapped);
    EXPECT_EQ(r.trap, "gpu_render_pipeline: description out of bounds");
    // The name is now 299 letters with its NUL in the last byte of memory, the longest that fits
    // from this address. It is accepted, and the pipeline it makes is the one counted as live at
    // the end of the test.
    g_host.memory[end - 1] = 0;  // now it ends just inside
    EXPECT_NE(value("gpu_render_pipeline", {shader, end - 300, FS, (int32_t)DESCRIPTION}), 0);

    // Five buffers and seventeen attributes are over the limits. 0xFFFFFFFF would pass as -1 in a
    // signed comparison, so the counts have to be compared as unsigned, and before they are
    // multiplied into a byte length.
    for (auto counts : std::vector<std::pair<uint32_t, uint32_t>>{{5, 0}, {0, 17}, {0xFFFFFFFF, 0}}) {
        poke(DESCRIPTION, le({0, 0, 0, 0, 0, 1, counts.first, counts.second, BUFFERS, ATTRIBUTES}));
        r = call("gpu_render_pipeline", {shader, VS, FS, (int32_t)DESCRIPTION});
        EXPECT_TRUE(r.trapped);
        EXPECT_EQ(r.trap, "gpu_render_pipeline: too many vertex buffers or attributes");
    }
    // The loop left a huge buffer count in the description. Without a fresh one the calls below
    // would trap instead of reaching the handle check and the creation failure they are about.
    poke(DESCRIPTION, le({0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
    int32_t buffer = value("gpu_buffer", {16, 0});
    EXPECT_EQ(value("gpu_render_pipeline", {buffer, VS, FS, (int32_t)DESCRIPTION}), 0);
    EXPECT_EQ(error(), "gpu_render_pipeline: not a shader");

    standin_on("wgpuDeviceCreateRenderPipeline", "scope_error", "no entry point vs", 1);
    EXPECT_EQ(value("gpu_render_pipeline", {shader, VS, FS, (int32_t)DESCRIPTION}), 0);
    // The earlier "not a shader" message has not been taken from the log, so the last entry is the
    // one to compare.
    EXPECT_EQ(take_logs().back(), "OLLIX GPU: render pipeline failed -- GPU: no entry point vs");
    EXPECT_EQ(standin_live("render pipeline"), 1);  // only the one made above
}

TEST_F(Pipelines, ComputePipelines) {
    int32_t handle = value("gpu_compute_pipeline", {shader, MAIN});
    EXPECT_NE(handle, 0);
    std::string line = calls("wgpuDeviceCreateComputePipeline")[0];
    EXPECT_EQ(field(line, "entry"), "main");
    EXPECT_EQ(field(line, "layout"), "null");
    EXPECT_EQ(field(line, "constants"), "0");
    call_result r = call("gpu_compute_pipeline", {shader, (int32_t)g_host.memory.size()});
    EXPECT_TRUE(r.trapped);
    EXPECT_EQ(r.trap, "gpu_compute_pipeline: entry point out of bounds");
    // A pipeline handle is live but of the wrong kind. That gives 0 and a message, whereas a bad
    // address traps.
    EXPECT_EQ(value("gpu_compute_pipeline", {handle, MAIN}), 0);
    EXPECT_EQ(error(), "gpu_compute_pipeline: not a shader");
    standin_on("wgpuDeviceCreateComputePipeline", "scope_error", "no main", 1);
    EXPECT_EQ(value("gpu_compute_pipeline", {shader, MAIN}), 0);
    EXPECT_EQ(take_logs().back(), "OLLIX GPU: compute pipeline failed -- GPU: no main");
    // The pipeline refused at creation must not stay alive, so just the first one is left.
    EXPECT_EQ(standin_live("compute pipeline"), 1);
}

TEST_F(Pipelines, BindGroups) {
    int32_t render = 0;
    make({}, &render);
    int32_t compute = value("gpu_compute_pipeline", {shader, MAIN});
    int32_t buffer = value("gpu_buffer", {1024, 4});
    int32_t texture = value("gpu_texture", {4, 4, 0, 1});
    int32_t sampler = value("gpu_sampler", {1, 0});
    take_logs();

    // Counts and group indices out of range: nothing at all, memory unlooked at.
    for (auto& args : std::vector<std::vector<int32_t>>{{render, 0, -1, 0}, {render, 0, -1, 17}, {render, 4, -1, 1}, {render, -1, -1, 1}})
        EXPECT_FALSE(call("gpu_bind_group", args).trapped);
    // The address -1 in those calls would trap if it were checked, so the absence of a trap shows
    // that the count and group index are tested first. Counts 0 and 17 fall outside the range, as
    // do groups -1 and 4.
    EXPECT_TRUE(take_logs().empty());
    // Two entries of 20 bytes need 40, one more than the 39 that are left.
    call_result r = call("gpu_bind_group", {render, 0, (int32_t)g_host.memory.size() - 39, 2});
    EXPECT_TRUE(r.trapped);
    EXPECT_EQ(r.trap, "gpu_bind_group: bindings out of bounds");

    // A buffer range of size 0 or less runs to the end; textures bind their view.
    poke(BINDINGS, le({0, 0, (uint32_t)buffer, 256, 0, 1, 0, (uint32_t)buffer, 256, 0xFFFFFFFF, 2, 0,
                       (uint32_t)buffer, 16, 64, 3, 1, (uint32_t)texture, 0, 0, 4, 2, (uint32_t)sampler, 0, 0}));
    standin_clear_calls();
    // The five entries cover each kind: 0 for a buffer, 1 for a texture and 2 for a sampler. The
    // buffer has 1024 bytes, so offset 256 with size 0 runs for 768, and so does size 0xFFFFFFFF,
    // which is -1 when signed. The third entry keeps its explicit 64.
    int32_t group = value("gpu_bind_group", {render, 2, (int32_t)BINDINGS, 5});
    EXPECT_NE(group, 0);
    EXPECT_EQ(field(calls("wgpuRenderPipelineGetBindGroupLayout")[0], "group"), "2");
    std::string line = calls("wgpuDeviceCreateBindGroup")[0];
    EXPECT_NE(line.find("[binding=0 buffer=#"), std::string::npos);
    // The first two entries print the same range, so the search text runs on into the next binding
    // number to tie each match to its own entry.
    EXPECT_NE(line.find("offset=256 size=768 sampler=#0 view=#0] [binding=1"), std::string::npos) << line;
    EXPECT_NE(line.find("offset=256 size=768 sampler=#0 view=#0] [binding=2"), std::string::npos) << line;
    EXPECT_NE(line.find("offset=16 size=64"), std::string::npos) << line;
    EXPECT_EQ(field(line, "entries"), "5");
    EXPECT_EQ(standin_live("layout"), 0) << "the layout is held only during the call";

    standin_clear_calls();
    EXPECT_NE(value("gpu_bind_group", {compute, 1, (int32_t)BINDINGS, 1}), 0);
    EXPECT_EQ(field(calls("wgpuComputePipelineGetBindGroupLayout")[0], "group"), "1");

    // The first entry that does not fit its kind names it, and nothing is made.
    const int32_t freed = value("gpu_buffer", {16, 0});
    // The released handle serves as a stale one in the table below and must be refused just like a
    // handle of another kind.
    call("gpu_release", {freed});
    // Kind 7 is handled as a sampler, hence its message. In the last row the first and third
    // entries are good, so the message has to come from the stale buffer in the middle.
    struct {
        std::vector<uint32_t> entries;
        const char* message;
    } wrong[] = {
        {{0, 0, (uint32_t)texture, 0, 0}, "gpu_bind_group: not a buffer"},
        {{0, 1, (uint32_t)buffer, 0, 0}, "gpu_bind_group: not a texture"},
        {{0, 2, (uint32_t)texture, 0, 0}, "gpu_bind_group: not a sampler"},
        {{0, 7, (uint32_t)buffer, 0, 0}, "gpu_bind_group: not a sampler"},
        {{0, 1, (uint32_t)texture, 0, 0, 1, 0, (uint32_t)freed, 0, 0, 2, 2, (uint32_t)sampler, 0, 0},
         "gpu_bind_group: not a buffer"},
    };
    standin_clear_calls();
    for (auto& w : wrong) {
        poke(BINDINGS, le(w.entries));
        EXPECT_EQ(value("gpu_bind_group", {render, 0, (int32_t)BINDINGS, (int32_t)w.entries.size() / 5}), 0);
        EXPECT_EQ(error(), w.message);
    }
    EXPECT_TRUE(calls("wgpuDeviceCreateBindGroup").empty());
    // The bindings still in memory start with a valid texture entry, so the pipeline handle is the
    // one thing wrong with this call.
    EXPECT_EQ(value("gpu_bind_group", {buffer, 0, (int32_t)BINDINGS, 1}), 0);
    EXPECT_EQ(error(), "gpu_bind_group: not a pipeline");

    poke(BINDINGS, le({0, 2, (uint32_t)sampler, 0, 0}));
    standin_on("wgpuDeviceCreateBindGroup", "scope_error", "does not fit", 1);
    EXPECT_EQ(value("gpu_bind_group", {render, 0, (int32_t)BINDINGS, 1}), 0);
    EXPECT_EQ(take_logs().back(), "OLLIX GPU: bind group failed -- GPU: does not fit");
    // The layout fetched from the pipeline must be released on the failing path too. The two live
    // bind groups are those made earlier from the render and the compute pipeline.
    EXPECT_EQ(standin_live("layout"), 0);
    EXPECT_EQ(standin_live("bind group"), 2);
}
