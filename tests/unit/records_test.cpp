// tests/unit/records_test.cpp: the rules the record table gives: the merge of an
// input record into the waiting tail, the payload that follows each header in
// either direction, and the header's little-endian packing; and the README's
// record tables held to it.
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "records.h"
#include "record_cases.h"

// Holds the functions that apply the record table to written-out cases, and the README to the
// table itself. Headers built with rec go through merge_record, the two payload functions and
// output_type_known, and the results are compared with the expected values. The README test cuts
// two tables out of the text and checks them against RECORD_KINDS in both directions, from table
// to text and back. The last test packs one header and unpacks it again. The tests share no
// changing state, so their order doesn't matter.
TEST(MergeRules, Table) {
    // What the cases pin down: IN_DELTA adds a and b, and only if both sums fit in 16 signed bits;
    // IN_KEYED_VALUE needs equal len and b, takes the new a and keeps the tail's sub (3, not 9);
    // IN_KEYED_PAIR needs equal sub and len and takes the new a and b.
    struct {
        const char* what;
        record_header tail, incoming;
        bool merged;
        record_header after;  // the tail afterwards
    } cases[] = {
        {"deltas sum", rec(IN_DELTA, 0, 0, 30000, 1), rec(IN_DELTA, 0, 0, 2767, 1), true, rec(IN_DELTA, 0, 0, 32767, 2)},
        {"a delta sum past 32767 appends", rec(IN_DELTA, 0, 0, 32767, 2), rec(IN_DELTA, 0, 0, 1, 0), false,
         rec(IN_DELTA, 0, 0, 32767, 2)},
        {"a delta sum below -32768 appends", rec(IN_DELTA, 0, 0, 5, -32768), rec(IN_DELTA, 0, 0, 1, -1), false,
         rec(IN_DELTA, 0, 0, 5, -32768)},
        {"delta sums at both edges merge", rec(IN_DELTA, 0, 0, -32000, 32000), rec(IN_DELTA, 0, 0, -768, 767), true,
         rec(IN_DELTA, 0, 0, -32768, 32767)},
        {"deltas keep the first sub and len", rec(IN_DELTA, 1, 10, 5, 5), rec(IN_DELTA, 2, 20, 1, 1), true,
         rec(IN_DELTA, 1, 10, 6, 6)},
        {"keyed value, same key", rec(IN_KEYED_VALUE, 3, 2, 10, 5), rec(IN_KEYED_VALUE, 9, 2, 20, 5), true,
         rec(IN_KEYED_VALUE, 3, 2, 20, 5)},
        {"keyed value, other b", rec(IN_KEYED_VALUE, 0, 2, 10, 5), rec(IN_KEYED_VALUE, 0, 2, 20, 6), false,
         rec(IN_KEYED_VALUE, 0, 2, 10, 5)},
        {"keyed value, other len", rec(IN_KEYED_VALUE, 0, 2, 10, 5), rec(IN_KEYED_VALUE, 0, 3, 20, 5), false,
         rec(IN_KEYED_VALUE, 0, 2, 10, 5)},
        {"keyed pair, same key", rec(IN_KEYED_PAIR, 4, 7, 1, 2), rec(IN_KEYED_PAIR, 4, 7, 3, 4), true,
         rec(IN_KEYED_PAIR, 4, 7, 3, 4)},
        {"keyed pair, other sub", rec(IN_KEYED_PAIR, 4, 7, 1, 2), rec(IN_KEYED_PAIR, 5, 7, 3, 4), false,
         rec(IN_KEYED_PAIR, 4, 7, 1, 2)},
        {"keyed pair, other len", rec(IN_KEYED_PAIR, 4, 7, 1, 2), rec(IN_KEYED_PAIR, 4, 8, 3, 4), false,
         rec(IN_KEYED_PAIR, 4, 7, 1, 2)},
        {"different types never merge", rec(IN_DELTA, 0, 0, 1, 1), rec(IN_KEYED_VALUE, 0, 0, 1, 1), false,
         rec(IN_DELTA, 0, 0, 1, 1)},
        {"pass-through types never merge", rec(4, 1, 100, 1, 1), rec(4, 1, 100, 1, 1), false, rec(4, 1, 100, 1, 1)},
        {"resize never merges", rec(IN_RESIZE, 0, 0, 10, 10), rec(IN_RESIZE, 0, 0, 20, 20), false,
         rec(IN_RESIZE, 0, 0, 10, 10)},
        {"data never merges", rec(IN_DATA, 0, 0, 0, 0), rec(IN_DATA, 0, 0, 0, 0), false, rec(IN_DATA, 0, 0, 0, 0)},
        {"quit never merges", rec(IN_QUIT, 0, 0, 0, 0), rec(IN_QUIT, 0, 0, 0, 0), false, rec(IN_QUIT, 0, 0, 0, 0)},
    };
    for (auto& c : cases) {
        // merge_record changes the tail in place, so it works on a copy. The copy is checked after
        // a refusal too, which catches a half-done merge: with 5 + 1 in range but -32768 - 1 out
        // of it, a has to stay 5.
        record_header tail = c.tail;
        EXPECT_EQ(merge_record(&tail, c.incoming), c.merged) << c.what;
        EXPECT_TRUE(same(tail, c.after)) << c.what;
    }
}

TEST(PayloadRules, Table) {
    // Every header is asked in both directions because the two number their types separately: type
    // 4 with len 100 carries nothing as input and 100 bytes as output. The rows with len 65535
    // show that len alone doesn't make a payload.
    struct {
        const char* what;
        record_header h;
        uint32_t input, output;  // payload bytes after the header, each direction
    } cases[] = {
        {"IN_DATA carries len bytes", rec(IN_DATA, 0, 300, 0, 0), 300, 0},
        {"an empty IN_DATA carries none", rec(IN_DATA, 0, 0, 0, 0), 0, 0},
        {"IN_DELTA carries none whatever its len", rec(IN_DELTA, 0, 9, 1, 1), 0, 0},
        {"a pass-through input carries none", rec(4, 1, 100, 0, 0), 0, 100},  // type 4 out is OUT_LOG
        {"OUT_SEND carries len bytes", rec(OUT_SEND, 0, 4096, 0, 0), 0, 4096},
        {"OUT_AUDIO carries len frames of 4 bytes", rec(OUT_AUDIO, 0, 8192, 0, 0), 0, 32768},
        {"OUT_FRAME carries none", rec(OUT_FRAME, 0, 65535, 0, 0), 0, 0},
        {"OUT_RUMBLE carries none", rec(OUT_RUMBLE, 3, 65535, 0, 0), 0, 0},
        {"IN_STEP carries none", rec(IN_STEP, 0, 17, 0, 0), 0, 0},
        {"no output record is type 200", rec(200, 0, 50, 0, 0), 0, 0},
    };
    for (auto& c : cases) {
        EXPECT_EQ(input_payload_bytes(c.h), c.input) << c.what;
        EXPECT_EQ(output_payload_bytes(c.h), c.output) << c.what;
    }
    // Known: every output row, and no type past the highest of them.
    int highest = 0;
    for (const record_kind& k : RECORD_KINDS)
        if (k.direction == RECORD_OUT) {
            EXPECT_TRUE(output_type_known(k.type)) << k.name;
            highest = k.type > highest ? k.type : highest;
        }
    EXPECT_FALSE(output_type_known(0));
    // The type just past the highest row catches a bound that is one too wide.
    EXPECT_FALSE(output_type_known((uint8_t)(highest + 1)));
}

// The README's two record tables, `| type | NAME | ...` rows, against the
// record table: every output row, and every input row a parent must know of
// (one that merges, carries a payload or is not simply handed to
// ollix_on_input; the others are the README's "any other" row), with its
// number, and nothing the table does not have.
TEST(RecordTable, TheReadmeListsTheRecords) {
    std::ifstream in(std::string(MALLOWBOX_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    struct listed {
        std::string name;
        int type;
    };
    // Returns the rows of the first table after the heading. A missing heading fails the test here
    // and gives an empty list, so the checks below still run.
    auto table_after = [&](const char* heading) {
        std::vector<listed> rows;
        size_t at = readme.find(heading);
        EXPECT_NE(at, std::string::npos) << heading;
        if (at == std::string::npos) return rows;
        // The search for the closing blank line starts at the table's first row, since a blank
        // line between heading and table would otherwise end the cut too early. If the table ends
        // the text, find gives npos and substr takes all that is left.
        size_t end = readme.find("\n\n", readme.find("\n|", at) + 1);
        std::string table = readme.substr(at, end - at);
        // Group 1 is the number and group 2 the whole name; group 3 is only the prefix. The title
        // and separator rows drop out because their first cell isn't a number.
        static const std::regex row(R"(\n\| (\d+) \| ((IN|OUT)_\w+) \|)");
        for (std::sregex_iterator m(table.begin(), table.end(), row), none; m != none; ++m)
            rows.push_back({(*m)[2].str(), std::stoi((*m)[1].str())});
        return rows;
    };
    const std::vector<listed> tables[2] = {table_after("Input records, parent to sandbox."),
                                           table_after("Output records, sandbox to parent.")};
    for (const record_kind& k : RECORD_KINDS) {
        // The comparison gives 0 or 1, which picks the input or the output table in the order they
        // were filled above.
        const std::vector<listed>& rows = tables[k.direction == RECORD_OUT];
        // An input row that fails all these conditions may be left out of the README, but if it is
        // listed, its number is still compared below.
        bool must = k.direction == RECORD_OUT || k.merge != MERGE_NEVER || k.payload != PAYLOAD_NONE ||
                    k.use != USE_ON_INPUT;
        const listed* found = nullptr;
        for (const listed& l : rows)
            if (l.name == k.name) found = &l;
        if (!found) {
            EXPECT_FALSE(must) << k.name << " is missing from the README's record tables";
            continue;
        }
        EXPECT_EQ(found->type, k.type) << k.name << ": the README gives it another type";
    }
    // The other way round: finds README rows whose record is gone from the table or stands under
    // the wrong heading. Comparing k.direction with d needs the directions to be numbered like the
    // tables, 0 for input and 1 for output.
    for (int d = 0; d < 2; d++)
        for (const listed& l : tables[d]) {
            bool known = false;
            for (const record_kind& k : RECORD_KINDS) known = known || (k.name == l.name && k.direction == d);
            EXPECT_TRUE(known) << "the README lists " << l.name << ", which is no row of its direction";
        }
}

TEST(RecordHeader, PacksLittleEndian) {
    uint8_t bytes[RECORD_HEADER_BYTES];
    // Each 16-bit field has two different bytes, so a swap shows: 0x1234 gives 34 12, -2 (0xFFFE)
    // gives FE FF and 0x7FFF gives FF 7F.
    header_pack(rec(OUT_RUMBLE, 3, 0x1234, -2, 0x7FFF), bytes);
    const uint8_t want[] = {8, 3, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0x7F};
    EXPECT_EQ(memcmp(bytes, want, sizeof want), 0);
    // The way back also checks the sign: FE FF has to become -2 again, not 65534.
    EXPECT_TRUE(same(header_unpack(bytes), rec(OUT_RUMBLE, 3, 0x1234, -2, 0x7FFF)));
}
