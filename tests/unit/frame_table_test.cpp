// tests/unit/frame_table_test.cpp: the README's table of the frame-buffer header held
// to the struct in wire/frame_file.h, read from the tree: every field at its
// offset under its name, the reserved bytes counted, and no row that is no field.
// A field added to the header without its row fails here by name.
#include <gtest/gtest.h>

#include <stddef.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "frame_file.h"

namespace {

std::string read_source(const char* path) {
    std::ifstream in(std::string(MALLOWBOX_SOURCE_DIR) + "/" + path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

struct field {
    std::string name;
    size_t offset, bytes;
};

// The struct's fields in order, with the offsets their types give them: a
// `char` or `uint8_t` array, or a `uint32_t`.
std::vector<field> header_fields(const std::string& header) {
    std::vector<field> fields;
    size_t start = header.find("struct frame_header {"), end = header.find("\n};", start);
    if (start == std::string::npos || end == std::string::npos) return fields;
    std::istringstream lines(header.substr(start, end - start));
    std::regex member(R"re(^\s+(char|uint8_t|uint32_t) (\w+)(?:\[(\d+)\])?;)re");
    std::string line;
    size_t offset = 0;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, member)) continue;
        size_t bytes = m[1] == "uint32_t" ? 4 : m[3].matched ? std::stoul(m[3].str()) : 1;
        fields.push_back({m[2].str(), offset, bytes});
        offset += bytes;
    }
    return fields;
}

// The README's rows: each offset in the first column, to the row's field text.
std::map<size_t, std::string> readme_rows(const std::string& readme) {
    std::map<size_t, std::string> rows;
    size_t at = readme.find("\n| Offset | Field | Written by |");
    if (at == std::string::npos) return rows;
    std::istringstream lines(readme.substr(at + 1));
    std::string line;
    std::getline(lines, line);  // the heading
    std::getline(lines, line);  // its rule
    while (std::getline(lines, line) && line.rfind("|", 0) == 0) {
        size_t second = line.find('|', 1), third = line.find('|', second + 1);
        std::string offsets = line.substr(1, second - 1), text = line.substr(second + 1, third - second - 1);
        std::regex number(R"(\d+)");
        for (std::sregex_iterator it(offsets.begin(), offsets.end(), number), end; it != end; ++it)
            rows[std::stoul(it->str())] = text;
    }
    return rows;
}

bool names(const std::string& text, const std::string& name) {
    return std::regex_search(text, std::regex("(^|[^\\w])" + name + "([^\\w]|$)"));
}

}  // namespace

TEST(FrameTable, TheReadmeGivesEveryHeaderFieldAtItsOffset) {
    std::vector<field> fields = header_fields(read_source("wire/frame_file.h"));
    ASSERT_FALSE(fields.empty()) << "no struct frame_header in wire/frame_file.h";
    // The reading of the struct is the compiler's: the same offsets, the same size.
    EXPECT_EQ(fields.back().offset + fields.back().bytes, sizeof(frame_header));
    EXPECT_EQ(fields.back().name, "reserved");
    for (const field& f : fields) {
        if (f.name == "cap_w") {
            EXPECT_EQ(f.offset, offsetof(frame_header, cap_w));
        }
    }

    std::map<size_t, std::string> rows = readme_rows(read_source("README.md"));
    ASSERT_FALSE(rows.empty()) << "no frame-buffer table in the README";
    for (const field& f : fields) {
        auto row = rows.find(f.offset);
        if (row == rows.end()) {
            ADD_FAILURE() << f.name << " (offset " << f.offset << ") has no row in the README's frame-buffer table";
            continue;
        }
        EXPECT_TRUE(names(row->second, f.name))
            << "the README's row at offset " << f.offset << " does not name " << f.name << ": " << row->second;
        if (f.name == "reserved") {
            EXPECT_TRUE(names(row->second, std::to_string(f.bytes) + " reserved bytes"))
                << "the README counts other reserved bytes than the header's " << f.bytes << ": " << row->second;
        }
    }
    for (const auto& row : rows) {
        if (row.first == FRAME_HEADER_BYTES) continue;  // the pixels
        bool field_there = false;
        for (const field& f : fields) field_there = field_there || f.offset == row.first;
        EXPECT_TRUE(field_there) << "the README has a row at offset " << row.first << ", where no field begins";
    }
}
