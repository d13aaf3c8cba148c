// tests/kit/unit/parent_api_test.cpp: docs/parent-api.md against the parent
// library's public headers, so that neither drifts from the other: every
// declaration of parent/parent.h and parent/input.h (each call, struct member,
// type and constant) is shown in one of the page's ```cpp blocks as the header
// has it, every declaration those blocks show is one of the headers', and every
// name of the library that the page's text puts in backticks is declared.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_source(const std::string& path) {
    std::ifstream in(std::string(SOURCE_DIR) + "/" + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Without comments and preprocessor lines.
std::string code_only(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text.compare(i, 2, "//") == 0) {
            i = text.find('\n', i);
            if (i == std::string::npos) break;
        } else if (text.compare(i, 2, "/*") == 0) {
            i = text.find("*/", i);
            if (i == std::string::npos) break;
            i++;
            continue;
        } else if (text[i] == '#' && (out.empty() || out.back() == '\n')) {
            while (i < text.size() && text[i] != '\n') i += text.compare(i, 2, "\\\n") == 0 ? 2 : 1;
        }
        if (i < text.size()) out += text[i];
    }
    return out;
}

// One line, single spaces, none inside the brackets' edges or before , and ;.
std::string normalised(const std::string& text) {
    std::string out;
    for (char c : text) {
        bool space = c == ' ' || c == '\n' || c == '\t';
        if (space) {
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        if ((c == ')' || c == ',' || c == ';' || c == ']') && !out.empty() && out.back() == ' ') out.pop_back();
        if (!out.empty() && out.back() == ' ' && out.size() >= 2 && (out[out.size() - 2] == '(' || out[out.size() - 2] == '['))
            out.pop_back();
        out += c;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
    while (!out.empty() && out[0] == ' ') out.erase(0, 1);
    return out;
}

// Where the brace opened at `open` closes.
size_t closing_brace(const std::string& code, size_t open) {
    int depth = 0;
    for (size_t i = open; i < code.size(); i++) {
        if (code[i] == '{') depth++;
        if (code[i] == '}' && --depth == 0) return i;
    }
    return code.size();
}

bool is_function(const std::string& statement) {
    return std::regex_search(statement, std::regex(R"(\)\s*(const)?\s*$)"));
}

// The declarations a header (or a page's code) makes, each normalised: a call
// or a type as "<declaration>", a struct as "struct <name>" and each of its
// members as "struct <name>: <declaration>". Forward declarations are left out.
std::vector<std::string> declarations(const std::string& text) {
    std::string code = code_only(text);
    std::vector<std::string> out;
    std::string statement, owner;  // owner: the struct whose body we are in
    size_t body_end = std::string::npos;
    for (size_t i = 0; i < code.size(); i++) {
        char c = code[i];
        if (i == body_end) {  // a struct's closing brace
            owner.clear();
            body_end = std::string::npos;
            statement.clear();
            continue;
        }
        if (c == '{') {
            std::smatch m;
            std::string head = normalised(statement);
            if (owner.empty() && std::regex_match(head, m, std::regex(R"(struct (\w+))"))) {
                owner = m[1];
                out.push_back(head);
                body_end = closing_brace(code, i);
                statement.clear();
            } else if (is_function(statement)) {  // a body: the declaration is what came before it
                out.push_back((owner.empty() ? "" : "struct " + owner + ": ") + head);
                i = closing_brace(code, i);
                statement.clear();
            } else {  // a braced initialiser belongs to its statement
                size_t end = closing_brace(code, i);
                statement += code.substr(i, end - i + 1);
                i = end;
            }
            continue;
        }
        if (c == ';') {
            std::string done = normalised(statement);
            statement.clear();
            if (done.empty() || std::regex_match(done, std::regex(R"(struct \w+)"))) continue;
            out.push_back((owner.empty() ? "" : "struct " + owner + ": ") + done);
            continue;
        }
        statement += c;
    }
    return out;
}

// The ```cpp blocks of a Markdown page, and its text outside every block.
void page_parts(const std::string& page, std::string* code, std::string* prose) {
    std::istringstream lines(page);
    std::string line;
    enum { TEXT, CPP, OTHER } in = TEXT;
    while (std::getline(lines, line)) {
        if (line.rfind("```", 0) == 0) {
            in = in != TEXT ? TEXT : line == "```cpp" ? CPP : OTHER;
            continue;
        }
        if (in == CPP) *code += line + "\n";
        if (in == TEXT) *prose += line + "\n";
    }
}

// The name a declaration declares: a call's, a type's, a constant's, a member's.
std::string declared_name(std::string d) {
    std::smatch m;
    if (std::regex_search(d, m, std::regex(R"(^struct \w+: )"))) d = m.suffix();
    if (std::regex_search(d, m, std::regex(R"((\w+)\()")) && !std::regex_search(d, std::regex(R"(^using )")))
        return m[1];
    if (std::regex_search(d, m, std::regex(R"(^(?:using|struct) (\w+))"))) return m[1];
    if (std::regex_search(d, m, std::regex(R"((\w+)(?:\[\w*\])?(?: = .*|\{.*\})?$)"))) return m[1];
    return d;
}

const char* const HEADERS[] = {"parent/parent.h", "parent/input.h"};
const char PAGE[] = "docs/parent-api.md";

}  // namespace

TEST(ParentApi, ThePageShowsEveryDeclarationOfTheHeadersAndNoOther) {
    std::set<std::string> declared;
    for (const char* header : HEADERS) {
        std::string text = read_source(header);
        ASSERT_FALSE(text.empty()) << header;
        for (const std::string& d : declarations(text)) declared.insert(d);
    }
    // The parser must see the headers' shapes: calls, members, defaults, inline bodies.
    for (const char* known : {"sandbox* sandbox_spawn(const spawn_options& options)", "struct spawn_options",
                              "struct spawn_options: bool queue_frames = true", "struct out_record: std::string text() const",
                              "inline uint8_t input_pad_device(int pad)", "struct output_counts: uint64_t by_type[256] = {}",
                              "constexpr size_t SANDBOX_STDERR_KEPT = 64 * 1024"})
        EXPECT_EQ(declared.count(known), 1u) << "the headers' parse has no " << known;

    std::string code, prose;
    std::string page = read_source(PAGE);
    ASSERT_FALSE(page.empty()) << PAGE;
    page_parts(page, &code, &prose);
    std::set<std::string> shown;
    for (const std::string& d : declarations(code)) shown.insert(d);
    for (const std::string& d : declared)
        EXPECT_EQ(shown.count(d), 1u) << PAGE << " has no entry showing " << d << " as the header declares it";
    for (const std::string& d : shown)
        EXPECT_EQ(declared.count(d), 1u) << PAGE << " shows " << d << ", which no public header declares";

    // The text names only what is there.
    std::set<std::string> names;
    for (const std::string& d : declared) names.insert(declared_name(d));
    std::regex library_name(R"(`((?:sandbox|frame_file|input|spawn|audio_room|send_room|SANDBOX)_\w*)[`(])");
    for (std::sregex_iterator m(prose.begin(), prose.end(), library_name), end; m != end; ++m)
        EXPECT_EQ(names.count((*m)[1]), 1u) << PAGE << " names `" << (*m)[1] << "`, which no public header declares";
}

// The parse itself, on the shapes the headers use, so that a change of shape
// shows here before it hides a declaration from the check above.
TEST(ParentApi, DeclarationsAreReadWithTheirMembersAndWithoutBodiesOrComments) {
    std::vector<std::string> got = declarations(R"(
#pragma once
#include "x.h"
// a comment; with a semicolon
struct later;
struct thing {
    int a = -1;   // a field
    int pair[2] = {-1, -1};
    record_header h{};
    std::string text() const { return std::string(p.begin(), p.end()); }
};
/* a block; comment */
bool call(thing* t, const std::string& s = "",
          int n = 0);
inline int twice(int x) {
    return 2 * x;
}
using hook = std::function<void(thing* t)>;
)");
    std::vector<std::string> want = {"struct thing",
                                     "struct thing: int a = -1",
                                     "struct thing: int pair[2] = {-1, -1}",
                                     "struct thing: record_header h{}",
                                     "struct thing: std::string text() const",
                                     "bool call(thing* t, const std::string& s = \"\", int n = 0)",
                                     "inline int twice(int x)",
                                     "using hook = std::function<void(thing* t)>"};
    EXPECT_EQ(got, want);
    EXPECT_EQ(declared_name("bool call(thing* t)"), "call");
    EXPECT_EQ(declared_name("using hook = std::function<void(thing* t)>"), "hook");
    EXPECT_EQ(declared_name("struct thing: int pair[2] = {-1, -1}"), "pair");
    EXPECT_EQ(declared_name("struct thing: std::string text() const"), "text");
    EXPECT_EQ(declared_name("constexpr size_t KEPT = 64 * 1024"), "KEPT");
}
