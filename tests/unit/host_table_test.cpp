// tests/unit/host_table_test.cpp: the registry of host functions against every
// other place that names them: the guest's header (each import a row of the same
// arity, each row an import), the tests' lists that number them for the probe
// guests and the fuzz targets, and the README's table; and the bridge's view of
// the guest's records against the guest's own. Each check fails when one of those places is forgotten.
#include <gtest/gtest.h>
#include <stddef.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../guests/import_list.h"
#include "../guests/probe_protocol.h"
#include "gpu_host.h"
#include "guest.h"
#include "guest_records.h"

// The guest's header, for its record layouts; its wasm import attributes mean
// nothing to the host compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wattributes"
#pragma GCC diagnostic ignored "-Wunknown-attributes"
#include "../../guest/ollix_api.h"

// The sandbox's own names, as its tests and benchmarks use them.
using namespace mallowbox;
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

// The probe guests number the functions and the fuzz targets and their seeds
// count them by these two lists.
TEST(HostTable, TheTestsListsNameTheRowsInRegistrationOrder) {
#define NAME(id, name, ...) name,
    const std::vector<std::string> sandbox = {SANDBOX_IMPORTS(NAME)};
    const std::vector<std::string> bridge = {GPU_IMPORTS(NAME)};
#undef NAME
    EXPECT_EQ(sandbox, names_of(sandbox_rows())) << "import_list.h's SANDBOX_IMPORTS";
    EXPECT_EQ(bridge, names_of(bridge_rows())) << "import_list.h's GPU_IMPORTS";
    EXPECT_GT((size_t)FN_GPU_FIRST, sandbox.size()) << "the probe's gpu_* numbers would overlap the sandbox's";
}

// The README's two tables of host functions, `name(parameters)` each
// (`"wasi" "thread-spawn"(argument)` with its module): every row with its
// parameters, and nothing that is no row.
TEST(HostTable, TheReadmeListsEveryRowWithItsParameters) {
    std::string readme = read_source("README.md");
    std::vector<import> listed;
    std::regex entry(R"re(`(?:"([^"]+)" "([^"]+)"|(\w+))\(([^)]*)\)`)re");
    for (size_t at = readme.find("\n| Import | Does |"); at != std::string::npos;
         at = readme.find("\n| Import | Does |", at + 1)) {
        std::istringstream lines(readme.substr(at + 1));
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line) && line.rfind("|", 0) == 0) {
            std::string first_column = line.substr(1, line.find('|', 1) - 1);
            for (std::sregex_iterator it(first_column.begin(), first_column.end(), entry), end; it != end; ++it) {
                const std::smatch& m = *it;
                listed.push_back({m[3].matched ? "ollix" : m[1].str(), m[3].matched ? m[3].str() : m[2].str(),
                                  parameter_count(m[4].str()), 0});
            }
        }
    }
    std::vector<import> rows = registry();
    for (const import& row : rows) {
        const import* l = find(listed, row.module, row.name);
        if (!l)
            ADD_FAILURE() << row << " is missing from the README's tables";
        else
            EXPECT_EQ(l->params, row.params) << row << ": the README gives it another number of parameters";
    }
    for (const import& l : listed)
        EXPECT_NE(find(rows, l.module, l.name), nullptr) << "the README lists " << l.name << ", which is no row";
}

// The bridge reads the records that the guest's header lays out: the same
// sizes and the same offset for every field.
TEST(GuestRecords, TheBridgeReadsTheGuestsOwnLayouts) {
    struct {
        const char* what;
        size_t guest, bridge;
    } layout[] = {
#define FIELD(guest, bridge, field) {#guest "." #field, offsetof(guest, field), offsetof(bridge, field)},
#define SIZE(guest, bridge) {"sizeof " #guest, sizeof(guest), sizeof(bridge)},
#define DESCRIPTION(field) FIELD(ollix_pipeline_desc, guest_pipeline_description, field)
#define VERTEX_BUFFER(field) FIELD(ollix_vertex_buffer, guest_vertex_buffer, field)
#define ATTRIBUTE(field) FIELD(ollix_vertex_attribute, guest_vertex_attribute, field)
#define BINDING(field) FIELD(ollix_binding, guest_binding, field)
        SIZE(ollix_pipeline_desc, guest_pipeline_description)
        DESCRIPTION(topology) DESCRIPTION(cull) DESCRIPTION(blend) DESCRIPTION(depth) DESCRIPTION(depth_write)
        DESCRIPTION(color_format) DESCRIPTION(vertex_buffer_count) DESCRIPTION(attribute_count)
        DESCRIPTION(vertex_buffers) DESCRIPTION(attributes)
        SIZE(ollix_vertex_buffer, guest_vertex_buffer) VERTEX_BUFFER(stride) VERTEX_BUFFER(per_instance)
        SIZE(ollix_vertex_attribute, guest_vertex_attribute)
        ATTRIBUTE(location) ATTRIBUTE(format) ATTRIBUTE(offset) ATTRIBUTE(buffer)
        SIZE(ollix_binding, guest_binding)
        BINDING(binding) BINDING(kind) BINDING(handle) BINDING(offset) BINDING(size)
#undef FIELD
#undef SIZE
#undef DESCRIPTION
#undef VERTEX_BUFFER
#undef ATTRIBUTE
#undef BINDING
    };
    for (const auto& l : layout) EXPECT_EQ(l.guest, l.bridge) << l.what;
}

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
