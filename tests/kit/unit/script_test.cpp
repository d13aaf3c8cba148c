// tests/kit/unit/script_test.cpp: the script and recording format: what each
// line sends, that a recording reads back as the records that were sent, that
// every verb writes its own lines and has its row in the README, the names of
// keys and buttons both ways, and the errors a bad line gives.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "input_names.h"
#include "ollix_input.h"
#include "printable.h"
#include "script.h"

namespace {

// Parses text that must hold exactly one record. The checks are EXPECT because gtest's ASSERT
// macros return without a value and can't be used in a function that returns one. After a failed
// parse an empty result gives a default script_line, so the caller's own checks still run instead
// of indexing an empty vector.
script_line one_line(const std::string& text) {
    std::vector<script_line> lines;
    std::string error;
    EXPECT_TRUE(script_parse(text, &lines, &error)) << text << ": " << error;
    EXPECT_EQ(lines.size(), 1u) << text;
    return lines.empty() ? script_line{} : lines[0];
}

// The counterpart of one_line for text that must be refused: an accepted line is reported here
// with its text, and the caller compares the returned message word for word.
std::string parse_error(const std::string& text) {
    std::vector<script_line> lines;
    std::string error;
    EXPECT_FALSE(script_parse(text, &lines, &error)) << text;
    return error;
}

// Compares what a record sends: the five header fields, the payload and the end mark. Step, offset
// and line number are left out, so a caller that cares about the stamp has to compare it
// separately.
bool same_record(const script_line& x, const script_line& y) {
    return x.record.type == y.record.type && x.record.sub == y.record.sub && x.record.len == y.record.len &&
           x.record.a == y.record.a && x.record.b == y.record.b && x.payload == y.payload && x.end == y.end;
}

}  // namespace

// The header columns are type, sub, len, a, b, and their use depends on the type. A key, button or
// pad line puts its code in len, its state and press count in a, and its device in b. A stick line
// puts the pad's device in sub and the stick in len. Only for text is len the payload's size: the
// escaped text in the table decodes to a, quote, b, backslash, c, line feed and byte 1, hence 7.
TEST(ScriptFormat, EachLineSendsTheRecordOfTheConvention) {
    struct row {
        const char* line;
        record_header want;
        const char* payload;
    } rows[] = {
        {"frame 3 key space down", {IN_KEYED_VALUE, 0, OLLIX_KEY_SPACE, OLLIX_KEY_VALUE(1, 1), OLLIX_DEV_KEYBOARD}, ""},
        {"frame 3 key a up 7", {IN_KEYED_VALUE, 0, OLLIX_KEY_A, OLLIX_KEY_VALUE(0, 7), OLLIX_DEV_KEYBOARD}, ""},
        {"frame 3 key #231 down 2", {IN_KEYED_VALUE, 0, 231, OLLIX_KEY_VALUE(1, 2), OLLIX_DEV_KEYBOARD}, ""},
        {"frame 3 key f12 down", {IN_KEYED_VALUE, 0, OLLIX_KEY_F1 + 11, OLLIX_KEY_VALUE(1, 1), 0}, ""},
        {"frame 3 mouse right down", {IN_KEYED_VALUE, 0, OLLIX_MOUSE_RIGHT, OLLIX_KEY_VALUE(1, 1), OLLIX_DEV_MOUSE}, ""},
        {"frame 3 pad 2 start down", {IN_KEYED_VALUE, 0, OLLIX_PAD_START, OLLIX_KEY_VALUE(1, 1), OLLIX_DEV_PAD0 + 2}, ""},
        {"frame 3 pad 1 connected", {IN_KEYED_VALUE, 0, OLLIX_PAD_PRESENT, 1, OLLIX_DEV_PAD0 + 1}, ""},
        {"frame 3 stick 0 triggers 0 32767", {IN_KEYED_PAIR, OLLIX_DEV_PAD0, OLLIX_STICK_TRIGGERS, 0, 32767}, ""},
        {"frame 3 point 319 -1", {IN_KEYED_PAIR, 0, OLLIX_PAIR_POINTER, 319, -1}, ""},
        {"frame 3 move -32768 32767", {IN_DELTA, 0, 0, -32768, 32767}, ""},
        {"frame 3 wheel 0 -2", {OLLIX_IN_WHEEL, 0, 0, 0, -2}, ""},
        {"frame 3 resize 640 480", {IN_RESIZE, 0, 0, 640, 480}, ""},
        {"frame 3 text \"a\\\"b\\\\c\\n\\x01\"", {IN_DATA, 0, 7, 0, 0}, "a\"b\\c\n\x01"},
        {"frame 3 quit", {IN_QUIT, 0, 0, 0, 0}, ""},
        {"frame 3 raw 200 9 65535 -1 2", {200, 9, 65535, -1, 2}, ""},
    };
    // Each row is a parse of its own, so no press count carries over from the row before: a plain
    // "down" gives count 1, while "up 7" takes the number written. Fields are compared one by one
    // so that a failure tells which one differs.
    for (const row& r : rows) {
        script_line l = one_line(r.line);
        EXPECT_EQ(l.record.type, r.want.type) << r.line;
        EXPECT_EQ(l.record.sub, r.want.sub) << r.line;
        EXPECT_EQ(l.record.len, r.want.len) << r.line;
        EXPECT_EQ(l.record.a, r.want.a) << r.line;
        EXPECT_EQ(l.record.b, r.want.b) << r.line;
        EXPECT_EQ(l.payload, r.payload) << r.line;
    }
}

TEST(ScriptFormat, StampsAreReadAsStepsAndAnOffsetOfTheGamesTime) {
    std::vector<script_line> lines;
    std::string error;
    ASSERT_TRUE(script_parse("# a comment\n\n"
                             "step 0 move 1 1\n"
                             "step 7 +0.5 move 1 1\n"
                             "frame 12 +0.25 move 1 1   # after the comment\n"
                             "frame 30 move 1 1\n"
                             "time 1.5s move 1 1\n"
                             "step 2147483647 +9223372036 move 1 1   # the largest stamps\n"
                             "time 9223372036s move 1 1\n"
                             "time 2 end\n",
                             &lines, &error))
        << error;
    struct {
        int line;
        uint64_t step;
        double offset;
    } want[] = {{3, 0, 0},   {4, 7, 0.5}, {5, 12, 0.25}, {6, 30, 0}, {7, 0, 1.5}, {8, 2147483647, 9223372036},
                {9, 0, 9223372036}, {10, 0, 2}};
    size_t count = sizeof want / sizeof want[0];
    // This has to be an ASSERT, since the loop and the check after it index lines by the expected
    // count.
    ASSERT_EQ(lines.size(), count);
    for (size_t i = 0; i < count; i++) {
        EXPECT_EQ(lines[i].line, want[i].line);
        EXPECT_EQ(lines[i].step, want[i].step) << "line " << want[i].line;
        EXPECT_DOUBLE_EQ(lines[i].offset, want[i].offset) << "line " << want[i].line;
    }
    EXPECT_TRUE(lines[count - 1].end);
}

TEST(ScriptFormat, KeysCountTheirPressesAndARepeatCountsNothing) {
    std::vector<script_line> lines;
    std::string error;
    ASSERT_TRUE(script_parse("frame 1 key x down\nframe 2 key x down\nframe 3 key x up\nframe 4 key x down\n"
                             "frame 5 key y down\nframe 6 key x up 40\nframe 7 key x down\n",
                             &lines, &error));
    // Traced for x: the first down is press 1, the second down without a release is a repeat and
    // stays 1, the up carries 1, and the next down is press 2. y has a count of its own and starts
    // at 1. An explicit number replaces the running count, so after "up 40" the next down is 41.
    std::vector<int> want = {OLLIX_KEY_VALUE(1, 1), OLLIX_KEY_VALUE(1, 1), OLLIX_KEY_VALUE(0, 1),
                             OLLIX_KEY_VALUE(1, 2), OLLIX_KEY_VALUE(1, 1), OLLIX_KEY_VALUE(0, 40),
                             OLLIX_KEY_VALUE(1, 41)};
    ASSERT_EQ(lines.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(lines[i].record.a, want[i]) << "line " << i + 1;
    // A guest that missed the release still sees the second press.
    uint16_t seen = 1;
    // The guest has seen press 1 and then reads the fourth line's value, which carries count 2, so
    // one press is new. The call also moves seen forward, which is why the same value gives 0 the
    // second time.
    EXPECT_EQ(ollix_key_new_presses(lines[3].record.a, &seen), 1u);
    EXPECT_EQ(ollix_key_new_presses(lines[3].record.a, &seen), 0u);
}

TEST(ScriptFormat, WhatARecordingWritesReadsBackAsTheSameRecords) {
    const char* lines[] = {
        "step 1 key space down", "frame 1 key #3 up 9", "step 2 +0.125 mouse x2 down", "frame 2 pad 3 y up 5",
        "frame 2 pad 0 removed", "time 0.5 stick 3 left -5 7", "step 9 point -1 -1", "frame 9 move 0 0",
        "frame 9 wheel 3 0", "frame 9 resize 1 1", "frame 9 text \"\\x00\\xff\\t\"", "frame 9 quit",
        "frame 9 raw 12 0 5 -3 2", "frame 9 raw 13 40 0 1 1", "frame 9 raw 3 1 0 1 1", "frame 9 raw 6 0 1 0 0",
        "frame 10 end",
    };
    // Records are compared, not text, because the written form may differ from the input: "frame
    // 2" comes back as "step 2", and "time 0.5" as a step stamp with an offset. A rfind from
    // position 0 that returns 0 means the line starts with "step ".
    for (const char* text : lines) {
        script_line first = one_line(text);
        std::string written = script_format_line(first);
        script_line again = one_line(written);
        EXPECT_TRUE(same_record(first, again)) << text << " was written as " << written;
        EXPECT_EQ(written.rfind("step ", 0), 0u) << written;
        EXPECT_EQ(again.step, first.step) << written;
        EXPECT_DOUBLE_EQ(again.offset, first.offset) << written;
    }
}

TEST(ScriptFormat, RecordedTextStaysOnItsLineAndReadsBackByteForByte) {
    using namespace std::string_literals;  // "..."s keeps a NUL
    const std::string payloads[] = {
        "line\nstep 0 text \"INJECTED\"",  // a line break, and a line after it
        "cr\r vt\x0b ff\x0c nul\x00 del\x7f"s,
        "\x1b]0;title\x07\x1b[2J",        // terminal controls
        "nel\xc2\x85 csi\xc2\x9b",          // C1 controls (U+0085 is a line break to some readers)
        "ls\xe2\x80\xa8 ps\xe2\x80\xa9",    // the line and paragraph separators
        "bidi \xe2\x80\xae evil",           // an override that reorders the line
        "bad \xff\xc3( utf-8",
        "q\"b\\s # not a comment",
    };
    for (const std::string& payload : payloads) {
        // The record is built by hand rather than parsed, so the raw bytes reach the writer
        // without the parser having accepted them first. len has to match the payload's size, as
        // it does in a parsed text record.
        script_line l;
        l.step = 3;
        l.record = record_header{IN_DATA, 0, (uint16_t)payload.size(), 0, 0};
        l.payload = payload;
        std::string written = script_format_line(l);
        // The first line feed must also be the last character. A raw one inside the payload would
        // end the line early, and what follows, such as "step 0 text", would be read as a record
        // of its own.
        ASSERT_EQ(written.find('\n'), written.size() - 1) << written;
        // printable() changes whatever could steer a terminal and leaves plain text and
        // backslashes alone, so a line it returns unchanged holds only escapes and readable text.
        // The final line feed is cut off first because printable() would escape it too.
        EXPECT_EQ(printable(written.substr(0, written.size() - 1)), written.substr(0, written.size() - 1))
            << "a control or separator left in " << written;
        EXPECT_EQ(one_line(written).payload, payload) << written;
    }
    // Text that is printable stays readable.
    EXPECT_EQ(script_format_line(one_line("step 1 text \"caf\xc3\xa9 \xe2\x9c\x93\"")),
              "step 1 text \"caf\xc3\xa9 \xe2\x9c\x93\"\n");
}

TEST(ScriptFormat, AStoreLineReadsBackByteForByteAndOlderFilesHaveNone) {
    std::string every;
    for (int i = 0; i < 256; i++) every += (char)i;
    // The empty save shows that a store line with no bytes still counts as given. The second holds
    // each byte value once, and the third is exactly the largest size accepted, made of bytes that
    // are not valid UTF-8.
    const std::string saves[] = {"", every, std::string(65536, '\xff'), "caf\xc3\xa9 \"q\" # \\"};
    for (const std::string& save : saves) {
        std::string line = script_format_store(save);
        ASSERT_EQ(line.find('\n'), line.size() - 1) << "one line";
        EXPECT_EQ(printable(line.substr(0, line.size() - 1)), line.substr(0, line.size() - 1)) << line;
        std::vector<script_line> lines;
        script_store store;
        std::string error;
        ASSERT_TRUE(script_parse("# header\n" + line + "step 2 key a down\nstep 5 end\n", &lines, &error, &store))
            << error;
        EXPECT_TRUE(store.given);
        EXPECT_EQ(store.bytes, save);
        EXPECT_EQ(lines.size(), 2u) << "the store line is no record";
    }
    std::vector<script_line> lines;
    script_store store;
    std::string error;
    ASSERT_TRUE(script_parse("step 2 key a down\n", &lines, &error, &store)) << error;
    EXPECT_FALSE(store.given);
    // The last row formats a store one byte over the limit, and the parser is what refuses it. A
    // reader of recordings therefore can't count on the writer having kept the size in range.
    struct {
        std::string text;
        const char* error;
    } bad[] = {
        {"store \"a\"\nstore \"b\"\n", "line 2: a second store line"},
        {"store abc\n", "line 1: 'store' takes: \"BYTES\""},
        {"store \"a\" \"b\"\n", "line 1: 'store' takes: \"BYTES\""},
        {script_format_store(std::string(65537, 'x')), "line 1: a store of at most 65,536 bytes"},
    };
    for (auto& b : bad) {
        lines.clear();
        EXPECT_FALSE(script_parse(b.text, &lines, &error, &store)) << b.text.substr(0, 40);
        EXPECT_EQ(error, b.error) << b.text.substr(0, 40);
    }
}

// The messages are compared whole, so rewording one in the parser means changing its row here. The
// limits are tested just past their edge: step 2147483647 and 9223372036 seconds are accepted in
// the stamps test above, while 2147483648 and 9223372036.5 are refused here. 1e400 is too large
// for a double and the twenty-digit frame number for 64 bits, so numbers that overflow while being
// read must be refused as well.
TEST(ScriptFormat, BadLinesSayWhichLineAndWhy) {
    struct row {
        const char* text;
        const char* error;
    } rows[] = {
        {"key space down", "line 1: a line starts with 'step N', 'frame N' or 'time SECONDS'"},
        {"step -1 key space down", "line 1: a line starts with 'step N', 'frame N' or 'time SECONDS'"},
        {"\nframe 1", "line 2: a stamp without a record"},
        {"frame 1 key spacebar down", "line 1: unknown key name 'spacebar'"},
        {"frame 1 key space pressed", "line 1: 'pressed' is neither down nor up"},
        {"frame 1 pad 4 a down", "line 1: a pad is 0..3"},
        {"frame 1 move 1", "line 1: 'move' takes: X Y"},
        {"frame 1 move 40000 0", "line 1: 'move' takes two numbers -32768..32767"},
        {"frame 1 text hello", "line 1: text is written in double quotes"},
        {"frame 1 text \"open", "line 1: a bad quote or escape"},
        {"frame 1 raw 7 0 3 0 0", "line 1: a data record is written as text \"...\""},
        {"step 1 raw 15 0 16 0 0", "line 1: steps are made by the stamps (step N), not written as records"},
        {"frame 1 +x move 1 1", "line 1: a bad offset '+x'"},
        // Stamps past what the clock holds are refused, not wrapped into ones due at once.
        {"time 10000000000 key a down", "line 1: a time is 0..9223372036 seconds"},
        {"time 9223372036.5 key a down", "line 1: a time is 0..9223372036 seconds"},
        {"time 1e400 key a down", "line 1: a time is 0..9223372036 seconds"},
        {"step 5 +1e10 key a down", "line 1: an offset is 0..9223372036 seconds"},
        {"frame 5 +inf key a down", "line 1: an offset is 0..9223372036 seconds"},
        {"step 2147483648 key a down", "line 1: a step is 0..2147483647"},
        {"frame 99999999999999999999 key a down", "line 1: a step is 0..2147483647"},
        {"frame 1 jump", "line 1: unknown record 'jump'"},
    };
    for (const row& r : rows) EXPECT_EQ(parse_error(r.text), r.error) << r.text;
}

// A verb added to the table needs a line here, its parse and format must agree
// on it (a verb whose format takes none of its records writes them as raw), and
// the README's table of records names it.
TEST(ScriptFormat, EveryVerbWritesItsOwnLinesAndHasItsReadmeRow) {
    // These lines must be spelled exactly as the formatter writes them, because the text itself is
    // compared: stamps as "step", press counts given even when they are 1, and offsets with three
    // decimals, as in "+0.500".
    const std::map<std::string, std::vector<std::string>> lines = {
        {"end", {"step 1 end"}},
        {"key", {"step 1 key space down 1", "step 2 key enter up 4"}},
        {"mouse", {"step 1 mouse left up 2"}},
        {"pad", {"step 1 pad 2 start down 1", "step 1 pad 0 connected", "step 1 pad 3 removed"}},
        {"stick", {"step 1 stick 1 right -3 4"}},
        {"point", {"step 1 point 10 -20"}},
        {"move", {"step 1 move -1 2"}},
        {"wheel", {"step 1 wheel 0 -3"}},
        {"resize", {"step 1 resize 640 480"}},
        {"text", {"step 1 +0.500 text \"hi\\n\""}},
        {"quit", {"step 1 quit"}},
        {"raw", {"step 1 raw 200 1 2 3 -4", "step 1 raw 12 1 0 0 0"}},
    };
    std::set<std::string> verbs;
    for (const std::string& verb : script_verbs()) {
        verbs.insert(verb);
        auto of = lines.find(verb);
        // A verb without lines is reported and skipped rather than ending the test, so one run
        // lists them all and the end iterator is never dereferenced.
        if (of == lines.end()) {
            ADD_FAILURE() << "no line of '" << verb << "' in this test";
            continue;
        }
        // The third word is the verb unless the stamp has an offset: in "step 1 +0.500 text" it is
        // "+0.500", so one more word is read.
        for (const std::string& text : of->second) {
            std::istringstream words(text);
            std::string word;
            words >> word >> word >> word;  // step N, then +S or the verb
            if (word[0] == '+') words >> word;
            EXPECT_EQ(word, verb) << text;
            EXPECT_EQ(script_format_line(one_line(text)), text + "\n") << "'" << verb << "'";
        }
    }
    // The other direction: a verb removed from the table or renamed there leaves an entry here
    // that no longer matches.
    for (const auto& of : lines) EXPECT_TRUE(verbs.count(of.first)) << "'" << of.first << "' is no verb";

    std::string readme;
    ASSERT_TRUE(read_text_file(SOURCE_DIR "/README.md", &readme));
    // The search starts at the Scripts heading so that a table with the same head earlier in the
    // README isn't taken. If the heading is gone, the inner find gives npos, the outer search from
    // there finds nothing either, and the ASSERT below reports it.
    size_t table = readme.find("| Record | Sends |", readme.find("\n### Scripts\n"));
    ASSERT_NE(table, std::string::npos) << "the README's table of a script's records";
    std::istringstream in(readme.substr(table));
    std::string row;
    // Each row gives its first word, from after the opening "| `" up to the next space or
    // backtick, so a row starting "| `end`" gives "end". Reading stops at the first line that
    // isn't such a row. Several rows for one verb fall together in the set.
    std::set<std::string> rows;
    std::getline(in, row);  // the head
    std::getline(in, row);  // |---|---|
    while (std::getline(in, row) && row.rfind("| `", 0) == 0) rows.insert(row.substr(3, row.find_first_of(" `", 3) - 3));
    EXPECT_EQ(rows, verbs) << "the README's table of records, by their first word";
}

TEST(InputNames, EveryCodeReadsBackFromItsName) {
    // The range runs over codes whether or not they have a name, so the name functions must give
    // even an unnamed code a spelling that reads back to the same number. Scripts write such keys
    // as "#231".
    for (uint16_t code = 0; code < 300; code++) {
        uint16_t back = 0;
        EXPECT_TRUE(key_code(key_name(code), &back) && back == code) << code << " " << key_name(code);
        EXPECT_TRUE(mouse_button_code(mouse_button_name(code), &back) && back == code) << code;
        EXPECT_TRUE(pad_button_code(pad_button_name(code), &back) && back == code) << code;
        EXPECT_TRUE(stick_code(stick_name(code), &back) && back == code) << code;
    }
    uint16_t code = 0;
    EXPECT_TRUE(key_code("1", &code));
    EXPECT_EQ(code, OLLIX_KEY_1);  // the digit key, not the code 1
    // Letter keys are consecutive from OLLIX_KEY_A, so z, the 26th letter, is 25 above it.
    EXPECT_TRUE(key_code("z", &code));
    EXPECT_EQ(code, OLLIX_KEY_A + 25);
}
