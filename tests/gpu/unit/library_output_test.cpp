// tests/gpu/unit/library_output_test.cpp: what the libraries under wgpu-native
// print on stdio's stderr once the device has started: the parent's log gets it
// as the library's lines, the sandbox's own reports pass as they were, writes
// straight to descriptor 2 are left alone, and nothing is caught before the start.
#include "fixture.h"

#include <stdio.h>
#include <unistd.h>

namespace {

// Descriptor 2 into a file while it lives.
struct stderr_file {
    FILE* file = tmpfile();
    int saved = dup(2);
    off_t taken = 0;

    stderr_file() { dup2(fileno(file), 2); }
    ~stderr_file() {
        dup2(saved, 2);
        close(saved);
        fclose(file);
    }
    // What reached descriptor 2 since the last take.
    std::string take() {
        std::string out;
        char chunk[4096];
        ssize_t got;
        while ((got = pread(fileno(file), chunk, sizeof chunk, taken)) > 0) out.append(chunk, (size_t)got), taken += got;
        return out;
    }
};

}  // namespace

TEST_F(Bridge, TheLibrariesLinesOnStderrGoToTheLog) {
    register_bridge();
    stderr_file err;
    ASSERT_NE(err.file, nullptr);
    fputs("before the start\n", stderr);
    EXPECT_EQ(err.take(), "before the start\n") << "nothing is caught before the device starts";

    // What the display library under the Vulkan loader says without a session,
    // and a library thread's line.
    const std::string XDG = "error: XDG_RUNTIME_DIR is invalid or not set in the environment.";
    standin_on("wgpuInstanceRequestAdapter", "stderr", (XDG + "\n" + XDG + "\n").c_str(), 1);
    standin_on("wgpuInstanceRequestAdapter", "stderr_thread", "from a thread of its own\n", 1);
    ASSERT_EQ(value("gpu_available"), 1);
    EXPECT_EQ(take_logs(), (std::vector<std::string>{"OLLIX GPU: " + XDG, "OLLIX GPU: " + XDG,
                                                     "OLLIX GPU: from a thread of its own",
                                                     "OLLIX GPU: Stand-in Device (scripted)"}));
    EXPECT_EQ(err.take(), "");
    EXPECT_EQ(error(), "") << "the libraries' lines are not the bridge's errors";

    const std::string OWN_LONG = "mallowbox: " + std::string(6000, 'y') + "\n";
    struct {
        std::vector<std::string> writes;
        std::vector<std::string> logged;
        std::string on_stderr;
    } cases[] = {
        {{"pieces ", "of one ", "line\n"}, {"OLLIX GPU: pieces of one line"}, ""},
        {{"two\nlines\n"}, {"OLLIX GPU: two", "OLLIX GPU: lines"}, ""},
        {{"\n", "\r\n", "crlf\r\n"}, {"OLLIX GPU: crlf"}, ""},
        {{std::string(5000, 'x') + "\n", "next\n"}, {"OLLIX GPU: " + std::string(500, 'x'), "OLLIX GPU: next"}, ""},
        {{"mallowbox: ollix_init failed\n"}, {}, "mallowbox: ollix_init failed\n"},
        {{"mallowbox: ", "in pieces\n"}, {}, "mallowbox: in pieces\n"},
        {{OWN_LONG}, {}, OWN_LONG},
        {{"mallowbox:without its space\n"}, {"OLLIX GPU: mallowbox:without its space"}, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.writes[0].substr(0, 40));
        for (const std::string& w : c.writes) fputs(w.c_str(), stderr);
        EXPECT_EQ(take_logs(), c.logged);
        EXPECT_EQ(err.take(), c.on_stderr);
    }

    // The sandbox's trap reports go straight to descriptor 2, and stay there.
    ASSERT_EQ(write(2, "mallowbox: a report\n", 20), 20);
    EXPECT_EQ(err.take(), "mallowbox: a report\n");
    EXPECT_TRUE(take_logs().empty());
}

TEST_F(Bridge, WithoutALogTheLibrariesLinesAreDropped) {
    register_bridge(false);
    stderr_file err;
    standin_on("wgpuInstanceRequestAdapter", "stderr", "a complaint\n", 1);
    ASSERT_EQ(value("gpu_available"), 1);
    EXPECT_EQ(err.take(), "");
    EXPECT_TRUE(take_logs().empty());
}
