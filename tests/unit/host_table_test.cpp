// tests/unit/host_table_test.cpp: the registry of host functions against every
// other place that names them: the guest's header (each import a row of the same
// arity, each row an import), the probe guests' numbers, the fuzz targets' lists
// and the README's table; and the bridge's view of the guest's records against
// the guest's own. Each check fails when one of those places is forgotten.
#include <gtest/gtest.h>
#include <stddef.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "guest_records.h"
#include "mallowbox.h"
#include "../fuzz/fuzz_functions.h"
#include "../guests/gpu_probe_protocol.h"
#include "../guests/probe_protocol.h"

// The guest's header, for its record layouts; its wasm import attributes mean
// nothing to the host compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wattributes"
#pragma GCC diagnostic ignored "-Wunknown-attributes"
#include "../../guest/ollix_api.h"
#pragma GCC diagnostic pop

namespace {

struct import {
    std::string module, name;
    int params, results;
    bool operator==(const import& o) const {
        return module == o.module && name == o.name && params == o.params && results == o.results;
    }
};

std::ostream& operator<<(std::ostream& out, const import& f) {
    return out << '"' << f.module << "\" \"" << f.name << "\" (" << f.params << " -> " << f.results << ")";
}

std::vector<import> g_kept;

bool keep(const char* module, const char* name, int params, int results, wasmtime_func_callback_t callback) {
    EXPECT_NE(callback, nullptr) << name;
    g_kept.push_back({module, name, params, results});
    return true;
}

// Every row a definer is handed, in order.
template <typename Register>
std::vector<import> rows_of(Register how) {
    g_kept.clear();
    EXPECT_TRUE(how(keep));
    return g_kept;
}

// The whole registry, as start-up hands it to define_func.
std::vector<import> registry() {
    return rows_of(define_host_functions);
}

// The bridge's rows, which the registry ends with.
std::vector<import> bridge_rows() {
    return rows_of([](host_define define) { return gpu_register(&g_gpu_host, define); });
}

// The sandbox's own rows, the ones before the bridge's.
std::vector<import> sandbox_rows() {
    std::vector<import> all = registry(), bridge = bridge_rows();
    EXPECT_GE(all.size(), bridge.size());
    EXPECT_TRUE(std::equal(bridge.begin(), bridge.end(), all.end() - (ptrdiff_t)bridge.size()))
        << "the bridge's rows come last";
    all.resize(all.size() - bridge.size());
    return all;
}

std::vector<std::string> names_of(const std::vector<import>& rows) {
    std::vector<std::string> names;
    for (const import& row : rows) names.push_back(row.name);
    return names;
}

std::string read_source(const char* path) {
    std::ifstream in(std::string(MALLOWBOX_SOURCE_DIR) + "/" + path);
    EXPECT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string trimmed(const std::string& s) {
    size_t first = s.find_first_not_of(" \t\n"), last = s.find_last_not_of(" \t\n");
    return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

// The number of parameters in a C parameter list ("void" and "" have none).
int parameter_count(const std::string& list) {
    std::string inner = trimmed(list);
    if (inner.empty() || inner == "void") return 0;
    return 1 + (int)std::count(inner.begin(), inner.end(), ',');
}

// Each import ollix_api.h declares: its module and name from the attribute in
// front of the declaration (OLLIX_IMPORT(name) is module "ollix"), its arity
// from the C declaration itself.
std::vector<import> header_imports(const std::string& text) {
    std::vector<import> out;
    std::regex attribute(
        R"re(\n(?:OLLIX_IMPORT\((\w+)\)|__attribute__\(\(import_module\("([^"]+)"\), import_name\("([^"]+)"\)\)\)))re");
    for (std::sregex_iterator it(text.begin(), text.end(), attribute), end; it != end; ++it) {
        const std::smatch& m = *it;
        import f;
        f.module = m[1].matched ? "ollix" : m[2].str();
        f.name = m[1].matched ? m[1].str() : m[3].str();
        size_t at = (size_t)(m.position(0) + m.length(0));
        size_t open = text.find('(', at), close = text.find(')', open);
        std::string returns = trimmed(text.substr(at, open - at));
        f.results = std::regex_search(returns, std::regex(R"(^void\s+\w+$)")) ? 0 : 1;
        f.params = parameter_count(text.substr(open + 1, close - open - 1));
        out.push_back(f);
    }
    return out;
}

const import* find(const std::vector<import>& list, const std::string& module, const std::string& name) {
    for (const import& f : list)
        if (f.module == module && f.name == name) return &f;
    return nullptr;
}

}  // namespace

TEST(HostTable, EveryImportOfTheGuestHeaderIsARowOfTheSameArityAndEveryRowAnImport) {
    std::vector<import> declared = header_imports(read_source("guest/ollix_api.h"));
    std::vector<import> rows = registry();
    ASSERT_FALSE(rows.empty());
    for (const import& d : declared) {
        const import* row = find(rows, d.module, d.name);
        if (!row)
            ADD_FAILURE() << "ollix_api.h declares " << d << ", which no row registers";
        else
            EXPECT_EQ(*row, d) << "ollix_api.h and the registry disagree";
    }
    for (const import& row : rows) {
        EXPECT_NE(find(declared, row.module, row.name), nullptr) << row << " has no declaration in ollix_api.h";
        int twice = 0;
        for (const import& other : rows) twice += other.module == row.module && other.name == row.name;
        EXPECT_EQ(twice, 1) << row << " is registered more than once";
    }
}

TEST(HostTable, TheProbesNumberTheRowsInRegistrationOrder) {
    struct numbered {
        int id;
        const char* name;
    };
#define NUMBERED(id, name) {id, name},
    const numbered sandbox_ids[] = {PROBE_FUNCTIONS(NUMBERED)};
    const numbered bridge_ids[] = {GPU_PROBE_FUNCTIONS(NUMBERED)};
#undef NUMBERED
    const struct {
        const char* list;
        const numbered* ids;
        size_t count;
        std::vector<std::string> rows;
    } lists[] = {
        {"probe_protocol.h", sandbox_ids, std::size(sandbox_ids), names_of(sandbox_rows())},
        {"gpu_probe_protocol.h", bridge_ids, std::size(bridge_ids), names_of(bridge_rows())},
    };
    for (const auto& l : lists) {
        std::vector<std::string> names;
        for (size_t i = 0; i < l.count; i++) {
            EXPECT_EQ(l.ids[i].id, (int)i + 1) << l.list << ": " << l.ids[i].name;
            names.push_back(l.ids[i].name);
        }
        EXPECT_EQ(names, l.rows) << l.list << " numbers other functions than the registry, or in another order";
    }
    EXPECT_GT((size_t)FN_GPU_FIRST, std::size(sandbox_ids)) << "the gpu_* numbers would overlap the sandbox's";
}

TEST(HostTable, TheFuzzTargetsCallEveryRowOrLeaveItOutByName) {
    const std::vector<std::string> host = {HOST_FUZZ_FUNCTIONS(FUZZ_FUNCTION_NAME)};
    const std::vector<std::string> left_out = {HOST_FUZZ_LEFT_OUT};
    const std::vector<std::string> gpu = {GPU_FUZZ_FUNCTIONS(FUZZ_FUNCTION_NAME)};

    std::vector<std::string> fuzzed_or_left, sandbox = names_of(sandbox_rows());
    for (const std::string& name : sandbox) {
        bool fuzzed = std::count(host.begin(), host.end(), name) == 1;
        bool left = std::count(left_out.begin(), left_out.end(), name) == 1;
        EXPECT_TRUE(fuzzed != left) << name << ": host_fuzz must either call it or leave it out (fuzz_functions.h)";
        if (fuzzed) fuzzed_or_left.push_back(name);
    }
    // The lists name only rows, in the registry's order, as the seeds count on.
    EXPECT_EQ(host, fuzzed_or_left) << "host_fuzz's list";
    for (const std::string& name : left_out)
        EXPECT_EQ(std::count(sandbox.begin(), sandbox.end(), name), 1) << name << " is left out but not a row";
    EXPECT_EQ(gpu, names_of(bridge_rows())) << "gpu_fuzz's list";
}

// The README's table of the sandbox's own functions, `name(parameters)` each
// (`"wasi" "thread-spawn"(argument)` with its module); the bridge's functions
// are documented in the guest's header, which the first test holds to the rows.
TEST(HostTable, TheReadmeListsEachOfTheSandboxsOwnFunctionsWithItsParameters) {
    std::string readme = read_source("README.md");
    size_t at = readme.find("\n| Import | Does |");
    ASSERT_NE(at, std::string::npos) << "the README's table of host functions";
    std::vector<import> listed;
    std::istringstream lines(readme.substr(at + 1));
    std::string line;
    std::getline(lines, line);  // the heading
    std::regex entry(R"re(`(?:"([^"]+)" "([^"]+)"|(\w+))\(([^)]*)\)`)re");
    while (std::getline(lines, line) && line.rfind("|", 0) == 0) {
        std::string first_column = line.substr(1, line.find('|', 1) - 1);
        for (std::sregex_iterator it(first_column.begin(), first_column.end(), entry), end; it != end; ++it) {
            const std::smatch& m = *it;
            listed.push_back({m[3].matched ? "ollix" : m[1].str(), m[3].matched ? m[3].str() : m[2].str(),
                              parameter_count(m[4].str()), 0});
        }
    }
    std::vector<import> rows = sandbox_rows();
    for (const import& row : rows) {
        const import* l = find(listed, row.module, row.name);
        if (!l)
            ADD_FAILURE() << row << " is missing from the README's table";
        else
            EXPECT_EQ(l->params, row.params) << row << ": the README gives it another number of parameters";
    }
    for (const import& l : listed)
        EXPECT_NE(find(rows, l.module, l.name), nullptr) << "the README lists " << l.name << ", which is no row";
}

// The bridge reads the records that the guest's header lays out: same sizes,
// same field offsets.
#define SAME_FIELD(guest, bridge, field) \
    static_assert(offsetof(guest, field) == offsetof(bridge, field), #field " of " #guest " moved");
static_assert(sizeof(ollix_pipeline_desc) == sizeof(guest_pipeline_description), "the pipeline description");
SAME_FIELD(ollix_pipeline_desc, guest_pipeline_description, topology)
SAME_FIELD(ollix_pipeline_desc, guest_pipeline_description, cull)
SAME_FIELD(ollix_pipeline_desc, guest_pipeline_description, blend)
SAME_FIELD(ollix_pipeline_desc, guest_pipeline_description, depth)
SAME_FIELD(ollix_pipeline_desc, guest_pipeline_description, depth_write)
SAME_FIELD(ollix_pipeline_desc, guest_pipeline_description, color_format)
SAME_FIELD(ollix_pipeline_desc, guest_pipeline_description, vertex_buffer_count)
SAME_FIELD(ollix_pipeline_desc, guest_pipeline_description, attribute_count)
SAME_FIELD(ollix_pipeline_desc, guest_pipeline_description, vertex_buffers)
SAME_FIELD(ollix_pipeline_desc, guest_pipeline_description, attributes)
static_assert(sizeof(ollix_vertex_buffer) == sizeof(guest_vertex_buffer), "a vertex buffer entry");
SAME_FIELD(ollix_vertex_buffer, guest_vertex_buffer, stride)
SAME_FIELD(ollix_vertex_buffer, guest_vertex_buffer, per_instance)
static_assert(sizeof(ollix_vertex_attribute) == sizeof(guest_vertex_attribute), "an attribute entry");
SAME_FIELD(ollix_vertex_attribute, guest_vertex_attribute, location)
SAME_FIELD(ollix_vertex_attribute, guest_vertex_attribute, format)
SAME_FIELD(ollix_vertex_attribute, guest_vertex_attribute, offset)
SAME_FIELD(ollix_vertex_attribute, guest_vertex_attribute, buffer)
static_assert(sizeof(ollix_binding) == sizeof(guest_binding), "a binding entry");
SAME_FIELD(ollix_binding, guest_binding, binding)
SAME_FIELD(ollix_binding, guest_binding, kind)
SAME_FIELD(ollix_binding, guest_binding, handle)
SAME_FIELD(ollix_binding, guest_binding, offset)
SAME_FIELD(ollix_binding, guest_binding, size)
#undef SAME_FIELD

// The loader turns each word from little-endian, whatever the host.
TEST(GuestRecords, LoadEachWordLittleEndian) {
    const uint8_t bytes[20] = {1, 0, 0, 0, 2, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0x80};
    guest_binding b = load_guest_record<guest_binding>(bytes);
    EXPECT_EQ(b.binding, 1u);
    EXPECT_EQ(b.kind, 2u);
    EXPECT_EQ(b.handle, -2);
    EXPECT_EQ(b.offset, 0x01020304u);
    EXPECT_EQ(b.size, INT32_MIN);
}
