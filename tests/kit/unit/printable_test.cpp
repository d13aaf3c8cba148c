// tests/kit/unit/printable_test.cpp: what the tools let reach the terminal: the
// game's text with every byte that could steer it escaped and plain UTF-8 kept,
// and the libraries' known noise left out while everything else passes.
#include <gtest/gtest.h>

#include "library_noise.h"
#include "printable.h"

TEST(Printable, EscapesWhatSteersATerminalAndKeepsText) {
    struct row {
        std::string in, out;
    } rows[] = {
        {"plain ascii, 100% (ok) \\ kept", "plain ascii, 100% (ok) \\ kept"},
        {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x8e\xae \xe6\x97\xa5\xe6\x9c\xac", "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x8e\xae \xe6\x97\xa5\xe6\x9c\xac"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "31m \xc2\x85", "c1 \\xc2\\x9b31m \\xc2\\x85"},                        // CSI and NEL as code points
        {"\xc2\xa0nbsp kept", "\xc2\xa0nbsp kept"},                                          // U+00A0 is text
        {"bidi \xe2\x80\xae" "txt \xe2\x81\xa6x\xe2\x81\xa9", "bidi \\xe2\\x80\\xaetxt \\xe2\\x81\\xa6x\\xe2\\x81\\xa9"},
        {"sep \xe2\x80\xa8", "sep \\xe2\\x80\\xa8"},
        {"bad \xff\xfe", "bad \\xff\\xfe"},
        {"cut \xe2\x9c", "cut \\xe2\\x9c"},                                                  // a sequence cut short
        {"\xc3(", "\\xc3("},                                                                 // no continuation
        {"stray \x80", "stray \\x80"},
        {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"beyond \xf4\x90\x80\x80", "beyond \\xf4\\x90\\x80\\x80"},
        {"highest \xf4\x8f\xbf\xbf", "highest \xf4\x8f\xbf\xbf"},
    };
    for (const row& r : rows) EXPECT_EQ(printable(r.in), r.out) << r.in;
    EXPECT_EQ(printable("one\ntwo\x1b\n", true), "one\ntwo\\x1b\n");
}

TEST(LibraryNoise, OnlyKnownNoiseIsLeftOut) {
    std::string caught =
        "error: XDG_RUNTIME_DIR is invalid or not set in the environment.\n"
        "ALSA lib confmisc.c:855:(parse_card) cannot find card '0'\n"
        "ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM default\n"
        "X Error of failed request: BadWindow\n"
        "error: something else\n";
    EXPECT_EQ(without_library_noise(caught), "X Error of failed request: BadWindow\nerror: something else\n");
    EXPECT_EQ(without_library_noise(""), "");
}
