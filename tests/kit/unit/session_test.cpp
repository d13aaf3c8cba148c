// tests/kit/unit/session_test.cpp: live input that waits for the next step is
// merged as the sandbox merges what waits in its queue, so that the recording
// of a session is what the game got; the names in a recording's header cannot
// add lines to it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "session.h"

TEST(SessionInput, HeldInputMergesAsTheSandboxWould) {
    session ss;  // no sandbox: the input is only held
    session_input(&ss, record_header{IN_DELTA, 0, 0, 30000, 1});
    session_input(&ss, record_header{IN_DELTA, 0, 0, 2767, 1});
    session_input(&ss, record_header{IN_DELTA, 0, 0, 1, 0});  // the sum would pass 32767
    session_input(&ss, record_header{IN_KEYED_VALUE, 0, 44, 1, 0});
    session_input(&ss, record_header{IN_KEYED_VALUE, 0, 44, 2, 0});
    session_input(&ss, record_header{IN_KEYED_VALUE, 0, 45, 3, 0});  // another key
    session_input(&ss, record_header{IN_WHEEL, 0, 0, 1, 1});
    session_input(&ss, record_header{IN_WHEEL, 0, 0, 1, 1});  // the wheel never merges
    struct {
        uint8_t type;
        uint16_t len;
        int16_t a, b;
    } want[] = {{IN_DELTA, 0, 32767, 2}, {IN_DELTA, 0, 1, 0},   {IN_KEYED_VALUE, 44, 2, 0},
                {IN_KEYED_VALUE, 45, 3, 0}, {IN_WHEEL, 0, 1, 1}, {IN_WHEEL, 0, 1, 1}};
    ASSERT_EQ(ss.held.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < ss.held.size(); i++) {
        const record_header& h = ss.held[i].header;
        EXPECT_EQ(h.type, want[i].type) << i;
        EXPECT_EQ(h.len, want[i].len) << i;
        EXPECT_EQ(h.a, want[i].a) << i;
        EXPECT_EQ(h.b, want[i].b) << i;
    }
}

TEST(SessionRecording, NamesInTheHeaderCannotAddLinesToIt) {
    char path[] = "/tmp/mallowbox-session-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string forged = "g\nstep 0 text \"INJECTED\"\r\n#";
    session ss;
    // The hint as a careless caller might give it, unquoted.
    ASSERT_TRUE(session_record_to(&ss, path, forged + ".wasm", "mallowbox-run " + forged + " --replay s"));
    session_finish(&ss);
    std::string text;
    ASSERT_TRUE(read_text_file(path, &text));
    unlink(path);
    std::vector<script_line> lines;
    std::string error;
    ASSERT_TRUE(script_parse(text, &lines, &error)) << error << "\n" << text;
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_TRUE(lines[0].end) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;  // two comments and the end
    EXPECT_NE(text.find("# mallowbox session of g\\nstep 0 text \"INJECTED\"\\r\\n#.wasm, recorded "),
              std::string::npos)
        << text;
}
