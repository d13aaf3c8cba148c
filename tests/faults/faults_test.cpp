// tests/faults/faults_test.cpp: faults from outside the guest. The parent closing
// the sandbox's output mid-stream and then its input, reading it only after the
// end, or making it non-blocking; input cut at every byte position and streams
// of garbage; kill -9 while guest threads replace the save;
// a separate process reading frames while several threads present; a soak at
// 240 passes a second under an input flood. The long versions run with larger
// counts from the environment (scripts/reliability sets them):
//   MALLOWBOX_KILL_ROUNDS, MALLOWBOX_TORN_FRAMES, MALLOWBOX_SOAK_SECONDS
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "harness.h"
#include "probe.h"
#include "stream_check.h"

extern char** environ;

namespace {

long env_count(const char* name, long fallback) {
    const char* v = getenv(name);
    return v && *v ? atol(v) : fallback;
}

std::string record(uint8_t type, uint8_t sub, uint16_t len, int16_t a, int16_t b, const std::string& payload = "") {
    uint8_t h[8];
    header_pack(record_header{type, sub, len, a, b}, h);
    return std::string((const char*)h, 8) + payload;
}

// What the probe logs for one delivered input record.
std::string probe_line(const record_header& h, size_t payload_bytes) {
    char line[96];
    if (h.type == IN_DATA)
        snprintf(line, sizeof line, payload_bytes ? "short command %zu" : "empty data", payload_bytes);
    else if (h.type == IN_RESIZE)
        snprintf(line, sizeof line, "resize %d %d", h.a, h.b);
    else if (h.type == 200)
        snprintf(line, sizeof line, "reset");
    else
        snprintf(line, sizeof line, "input %d %d %d %d %d", h.type, h.sub, h.len, h.a, h.b);
    return line;
}

// The whole records at the front of an input stream, with what the probe says
// for each that is delivered (grants are not).
struct parsed {
    record_header header;
    std::string line;
};
std::vector<parsed> parse_input(const std::string& bytes) {
    std::vector<parsed> out;
    size_t at = 0;
    while (bytes.size() - at >= 8) {
        record_header h = header_unpack((const uint8_t*)bytes.data() + at);
        size_t whole = 8 + (h.type == IN_DATA ? h.len : 0);
        if (bytes.size() - at < whole) break;
        if (h.type != IN_AUDIO_ROOM && h.type != IN_SEND_ROOM) out.push_back({h, probe_line(h, whole - 8)});
        at += whole;
    }
    return out;
}

// Every log line the process wrote, after it ended; checks each record.
std::vector<std::string> all_logs(sandbox* s) {
    std::vector<std::string> logs;
    out_record r;
    while (sandbox_next_record(s, &r, 0)) {
        EXPECT_EQ(record_problem(r), "");
        if (r.header.type == OUT_LOG) logs.push_back(r.text());
    }
    return logs;
}

bool mergeable(uint8_t type) {
    return type == IN_DELTA || type == IN_KEYED_VALUE || type == IN_KEYED_PAIR;
}

// Runs a program with its input and output on pipes (`in` and `out` are our
// ends); `closed` (0 or 1) starts it with that descriptor closed instead, and
// `nonblocking_output` gives it an output pipe whose end is set O_NONBLOCK.
struct child_process {
    pid_t pid = -1;
    int in = -1, out = -1;
};
child_process start_program(const std::vector<std::string>& args, int closed = -1, bool nonblocking_output = false) {
    int in[2], out[2];
    child_process c;
    if (pipe(in) != 0 || pipe(out) != 0) return c;
    if (nonblocking_output && fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK) != 0) return c;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (closed == 0)
        posix_spawn_file_actions_addclose(&actions, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (closed == 1)
        posix_spawn_file_actions_addclose(&actions, 1);
    else
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    if (posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    c.in = in[1];
    c.out = out[0];
    return c;
}

std::string finish_program(child_process& c) {
    close(c.in);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(c.out, buffer, sizeof buffer)) > 0) text.append(buffer, (size_t)got);
    close(c.out);
    int status;
    waitpid(c.pid, &status, 0);
    return text;
}

// Everything a pipe gives until its writers have all gone.
std::string read_to_end(int fd) {
    std::string bytes;
    char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, (size_t)got);
    return bytes;
}

// Waits until the sandbox has stopped adding to the pipe we do not read (its
// writers wait for room), at most `timeout_ms`; the bytes the pipe then holds.
size_t wait_until_the_pipe_settles(int fd, int timeout_ms = 20000) {
    int held = 0, last = -1, still = 0;
    for (int waited = 0; waited < timeout_ms && still < 10; waited += 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (ioctl(fd, FIONREAD, &held) != 0) return 0;
        still = held == last && held >= 65536 ? still + 1 : 0;
        last = held;
    }
    return (size_t)held;
}

// Resident memory (kB) and open descriptors of a process.
struct usage {
    long rss_kb = -1;
    int fds = -1;
};
usage usage_of(pid_t pid) {
    usage u;
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    if (at != std::string::npos) u.rss_kb = atol(status.c_str() + at + 6);
    std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = opendir(fd_dir.c_str())) {
        u.fds = 0;
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') u.fds++;
        closedir(d);
    }
    return u;
}

}  // namespace

TEST(LinkFaults, OutputClosedMidStreamThenInput) {
    std::mt19937 random(7);
    for (int round = 0; round < 5; round++) {
        probe p;
        ASSERT_TRUE(p.begin({}, 8, 8));
        sandbox_send_data(p.s, probe_command(PROBE_PRESENT_LOOP, {4, 20000, 8, 8}));
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + random() % 40));
        sandbox_close_output(p.s);  // mid-stream: four threads are writing OUT_FRAME records
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(sandbox_wait(p.s, 0).exited) << round;  // no broken pipe ends it
        sandbox_close_input(p.s);
        exit_status status = sandbox_wait(p.s, 20000);
        EXPECT_TRUE(status.exited) << round;
        EXPECT_EQ(status.signal, 0) << round;
        EXPECT_EQ(status.code, 0) << round;
        EXPECT_EQ(sandbox_stderr(p.s), "") << round;
    }
}

TEST(LinkFaults, AParentThatStopsReadingAndThenClosesTheOutput) {
    // No reader at all on the sandbox's output: four presenting threads fill
    // the pipe and block inside write_record_full (one holding the publish
    // lock, the others waiting for it). Closing the pipe must free them all.
    temp_dir dir;
    frame_file frame;
    ASSERT_TRUE(frame_file_create(&frame, dir.file("frame"), 8, 8));
    child_process c = start_program(sandbox_args(bin_path("mallowbox"), frame.path, guest_path("probe")));
    ASSERT_GT(c.pid, 0);
    std::string command = probe_command(PROBE_PRESENT_LOOP, {4, 20000, 8, 8});
    std::string bytes = record(IN_DATA, 0, (uint16_t)command.size(), 0, 0, command);
    ASSERT_EQ(write(c.in, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = 0;
    EXPECT_EQ(waitpid(c.pid, &status, WNOHANG), 0);  // stalled, not ended
    close(c.out);                                    // the parent goes away from its output
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(waitpid(c.pid, &status, WNOHANG), 0);  // still running: no broken pipe ends it
    close(c.in);
    pid_t ended = 0;
    for (int i = 0; i < 2000 && ended == 0; i++) {
        ended = waitpid(c.pid, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(ended, c.pid) << "the sandbox did not end after its input did";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(frame_file_field(&frame, &frame_header::frame_number), 80000u);  // every frame still published
    frame_file_close(&frame);
}

TEST(EndFaults, TheProcessEndsOnlyBetweenRecordsAndFrames) {
    // Every way the process ends, while two guest threads publish 4 MiB frames
    // and two more log 4096-byte lines as fast as they can: the parent must get
    // whole records only, a frame file whose seq is even and a notice for every
    // frame in it.
    struct end {
        const char* name;
        int status;
        std::function<void(probe&)> act;
    };
    const std::vector<end> ends = {
        {"quit on the main thread", 5, [](probe& p) { sandbox_send_data(p.s, probe_command(PROBE_CALL, {FN_QUIT, 5})); }},
        {"quit on a guest thread", 7,
         [](probe& p) { sandbox_send_data(p.s, probe_command(PROBE_THREADS, {1, PROBE_THREAD_QUIT, 7})); }},
        {"IN_QUIT", 0, [](probe& p) { sandbox_send(p.s, IN_QUIT, 0, 0, 0, 0); }},
        {"the end of input", 0, [](probe& p) { sandbox_close_input(p.s); }},
        {"a failing ollix_update", 1,
         [](probe& p) { sandbox_send_data(p.s, probe_command(PROBE_UPDATE_MODE, {2})); }},
    };
    const int rounds = (int)env_count("MALLOWBOX_END_ROUNDS", 4);
    for (const end& e : ends) {
        for (int round = 0; round < rounds; round++) {
            spawn_options options;
            options.queue_frames = false;
            options.queue_limit = 64;  // the log flood is dropped, only counted
            probe p;
            ASSERT_TRUE(p.begin({}, 1024, 1024, options)) << e.name;
            sandbox_send_data(p.s, probe_command(PROBE_THREADS, {2, PROBE_THREAD_PRESENT, 1024}));
            sandbox_send_data(p.s, probe_command(PROBE_THREADS, {2, PROBE_THREAD_LOG, 0}));
            while (sandbox_counts(p.s).frames < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            e.act(p);
            exit_status status = sandbox_wait(p.s, 20000);
            ASSERT_TRUE(status.exited) << e.name;
            EXPECT_EQ(status.code, e.status) << e.name;
            EXPECT_EQ(leftover_bytes(p.s), 0u) << e.name << ": a record was cut";
            uint32_t seq = frame_file_field(&p.frame, &frame_header::seq);
            EXPECT_EQ(seq % 2, 0u) << e.name << ": a frame was left half written";
            EXPECT_EQ(sandbox_counts(p.s).frames, frame_file_field(&p.frame, &frame_header::frame_number))
                << e.name << ": a frame without its notice";
        }
    }
}

// Waits for a child to end; its status, or -1 when it did not end in time.
int wait_program(child_process& c, int timeout_ms) {
    int status = 0;
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        if (waitpid(c.pid, &status, WNOHANG) == c.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

TEST(EndFaults, ALateReaderFindsWholeRecordsOnly) {
    // Guest threads flood 4096-byte log lines and the parent reads nothing until
    // the process has ended: the pipe fills, the writers wait for room, the end
    // gives up on them after its second. What the pipe then holds, read at last,
    // must be whole records: a record begun and not finished would be cut.
    struct end {
        const char* name;
        int status;
        std::function<void(child_process&)> act;
    };
    auto send = [](child_process& c, const std::string& bytes) {
        ASSERT_EQ(write(c.in, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    };
    auto command = [](const std::string& bytes) { return record(IN_DATA, 0, (uint16_t)bytes.size(), 0, 0, bytes); };
    const std::vector<end> ends = {
        {"IN_QUIT", 0, [&](child_process& c) { send(c, record(IN_QUIT, 0, 0, 0, 0)); }},
        {"the end of input", 0, [](child_process& c) { close(c.in); c.in = -1; }},
        {"quit on the main thread", 5, [&](child_process& c) { send(c, command(probe_command(PROBE_CALL, {FN_QUIT, 5}))); }},
    };
    temp_dir dir;
    frame_file frame;
    ASSERT_TRUE(frame_file_create(&frame, dir.file("frame"), 8, 8));
    for (const end& e : ends) {
        for (int threads : {1, 2}) {
            const std::string what = std::string(e.name) + ", " + std::to_string(threads) + " thread(s)";
            child_process c = start_program(sandbox_args(bin_path("mallowbox"), frame.path, guest_path("probe")));
            ASSERT_GT(c.pid, 0);
            send(c, command(probe_command(PROBE_THREADS, {threads, PROBE_THREAD_LOG, 0})));
            size_t held = wait_until_the_pipe_settles(c.out);
            e.act(c);
            EXPECT_EQ(wait_program(c, 20000), e.status) << what;
            std::string bytes = read_to_end(c.out);
            if (c.in >= 0) close(c.in);
            close(c.out);
            size_t leftover = 0, lines = 0;
            for (const out_record& r : output_records(bytes, &leftover)) {
                EXPECT_EQ(record_problem(r), "") << what;
                if (r.header.type == OUT_LOG && r.header.len == 4096) lines++;
            }
            EXPECT_EQ(leftover, 0u) << what << ": the stream ends inside a record";
            EXPECT_GT(lines, 0u) << what;
            printf("late reader, %s: the pipe held %zu bytes before the end, %zu after it: %zu whole lines, %zu "
                   "bytes of a cut record\n",
                   what.c_str(), held, bytes.size(), lines, leftover);
        }
    }
    frame_file_close(&frame);
}

TEST(LinkFaults, ClosedStandardDescriptorsAreNeverReused) {
    temp_dir dir;
    frame_file frame;
    ASSERT_TRUE(frame_file_create(&frame, dir.file("frame"), 8, 8));
    {
        // Output closed: the save's temporary file must not become descriptor 1,
        // where two guest threads keep writing log records. Nothing can answer,
        // so the probe's scratch address comes from a run that can.
        probe asked;
        ASSERT_TRUE(asked.begin());
        const int32_t scratch = (int32_t)asked.scratch;
        const std::string store = dir.file("save");
        child_process c = start_program(sandbox_args(bin_path("mallowbox"), frame.path, guest_path("probe"), "", store), 1);
        ASSERT_GT(c.pid, 0);
        std::string save(16384, '\0');
        for (size_t i = 0; i < save.size(); i++) save[i] = (char)('a' + i % 26);
        std::string stream;
        auto command = [&](const std::string& bytes) { stream += record(IN_DATA, 0, (uint16_t)bytes.size(), 0, 0, bytes); };
        command(probe_command(PROBE_THREADS, {2, PROBE_THREAD_LOG, 0}));
        for (int i = 0; i < 20; i++) {
            command(probe_command(PROBE_POKE, {scratch}, save));
            command(probe_command(PROBE_CALL, {FN_STORE_WRITE, scratch, (int32_t)save.size()}));
        }
        stream += record(IN_QUIT, 0, 0, 0, 0);
        ASSERT_EQ(write(c.in, stream.data(), stream.size()), (ssize_t)stream.size());
        EXPECT_EQ(wait_program(c, 20000), 0);
        close(c.in);
        close(c.out);
        EXPECT_TRUE(read_file(store) == save) << "log records went into the save";
    }
    {
        // Input closed: the asset the guest opens at start must not become
        // descriptor 0 and be read as input records.
        const std::string assets = dir.file("assets");
        mkdir(assets.c_str(), 0755);
        std::string records;
        for (int i = 0; i < 10; i++) records += record(4, 0, 0, 1, 2);
        ASSERT_TRUE(write_file(assets + "/" + std::string(64, '4') + ".bin", records));
        child_process c =
            start_program(sandbox_args(bin_path("mallowbox"), frame.path, guest_path("asset_at_init"), assets), 0);
        ASSERT_GT(c.pid, 0);
        EXPECT_EQ(finish_program(c), "") << "the asset's bytes were taken for input";
    }
    frame_file_close(&frame);
}

TEST(LinkFaults, ANonBlockingOutputHoldsItsWritersUpLikeABlockingOne) {
    // The parent set O_NONBLOCK on the sandbox's output pipe and reads late: a
    // full pipe must make the writers wait for room, as a blocking one does, and
    // every record must still come.
    temp_dir dir;
    frame_file frame;
    ASSERT_TRUE(frame_file_create(&frame, dir.file("frame"), 8, 8));
    child_process c = start_program(sandbox_args(bin_path("mallowbox"), frame.path, guest_path("probe")), -1, true);
    ASSERT_GT(c.pid, 0);
    // Lines of 4096 bytes (records larger than the pipe takes at once) and of 16,
    // from the probe's own memory: 2 MiB, more than the pipe and the ring hold.
    const int lines = 1000;
    std::string stream;
    for (int i = 0; i < lines; i++) {
        std::string peek = probe_command(PROBE_PEEK, {1024, i % 4 ? 4096 : 16});
        stream += record(IN_DATA, 0, (uint16_t)peek.size(), 0, 0, peek);
    }
    ASSERT_EQ(write(c.in, stream.data(), stream.size()), (ssize_t)stream.size());
    size_t held = wait_until_the_pipe_settles(c.out);
    // Now read: "probe ready" and every line, then the end.
    std::string bytes;
    size_t leftover = 0, logs = 0;
    char buffer[65536];
    struct pollfd readable = {c.out, POLLIN, 0};
    while (logs < (size_t)lines + 1 && poll(&readable, 1, 10000) > 0) {
        ssize_t got = read(c.out, buffer, sizeof buffer);
        if (got <= 0) break;
        bytes.append(buffer, (size_t)got);
        logs = output_records(bytes, &leftover).size();
    }
    ASSERT_EQ(write(c.in, record(IN_QUIT, 0, 0, 0, 0).data(), 8), 8);
    EXPECT_EQ(wait_program(c, 20000), 0);
    bytes += read_to_end(c.out);
    close(c.in);
    close(c.out);
    std::vector<out_record> records = output_records(bytes, &leftover);
    EXPECT_EQ(records.size(), (size_t)lines + 1) << "records were lost";
    EXPECT_EQ(leftover, 0u);
    for (const out_record& r : records) EXPECT_EQ(r.header.type, OUT_LOG);
    printf("non-blocking output: the pipe held %zu bytes when the writers waited; %zu of %d records came\n", held,
           records.size(), lines + 1);
    frame_file_close(&frame);
}

TEST(LinkFaults, QueuedInputIsBoundedWhileTheGuestIsBusy) {
    // The guest spends three seconds in one call while the parent writes 400
    // IN_DATA records of 64 KiB (26 MB): the sandbox may take a few MiB off the
    // pipe and must then leave the rest in it, holding the parent up, and still
    // deliver every record once the guest is back.
    probe p;
    ASSERT_TRUE(p.begin());
    ASSERT_TRUE(p.command(PROBE_INPUT_LOG, {0}, "", "ok"));
    ASSERT_TRUE(sandbox_send_data(p.s, probe_command(PROBE_SPIN, {3000})));
    ASSERT_EQ(p.next_log(), "spin");
    const int records = 400;
    const std::string payload(65535, '\0');  // op 0: the probe answers "no command 0"
    std::atomic<size_t> written{0};
    std::thread writer([&] {
        for (int i = 0; i < records; i++) {
            if (!sandbox_send(p.s, IN_DATA, 0, (uint16_t)payload.size(), 0, 0, payload.data(), payload.size())) return;
            written += 8 + payload.size();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    size_t taken = written.load();
    EXPECT_LT(taken, (size_t)8 << 20) << "the sandbox kept " << taken << " bytes of input while the guest was busy";
    printf("input taken while the guest was busy: %zu bytes of %zu\n", taken, (size_t)records * (8 + payload.size()));
    writer.join();
    ASSERT_EQ(p.next_log(10000), "spun");
    int answered = 0;
    while (answered < records && p.next_log() == "no command 0") answered++;
    EXPECT_EQ(answered, records) << "records were lost";
    sandbox_send(p.s, IN_QUIT, 0, 0, 0, 0);
    EXPECT_EQ(sandbox_wait(p.s, 10000).code, 0);
}

TEST(StoreFaults, SpecialFilesAreMissingFilesNotHangs) {
    // A FIFO (or a directory) where a regular file belongs: the store and the
    // asset answer as missing, the module cannot be read, and nothing waits
    // for a writer that never comes.
    temp_dir dir;
    const std::string fifo = dir.file("fifo"), assets = dir.file("assets");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(mkdir(assets.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((assets + "/" + std::string(64, 'a') + ".bin").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((assets + "/" + std::string(64, 'b') + ".bin").c_str(), 0755), 0);
    probe p;
    ASSERT_TRUE(p.begin({"-store", fifo, "-assets", assets}));
    ASSERT_TRUE(p.poke(p.scratch, std::string(64, 'a') + std::string(64, 'b')));
    const int32_t name_a = (int32_t)p.scratch, name_b = name_a + 64, buffer = name_a + 256;
    EXPECT_EQ(p.call(FN_STORE_READ, {buffer, 100}, 3000), std::optional<int32_t>(0)) << "store_read on a FIFO";
    EXPECT_EQ(p.call(FN_ASSET_SIZE, {name_a}, 3000), std::optional<int32_t>(0)) << "asset_size on a FIFO";
    EXPECT_EQ(p.call(FN_ASSET_READ, {name_a, 0, buffer, 100}, 3000), std::optional<int32_t>(0)) << "asset_read on a FIFO";
    EXPECT_EQ(p.call(FN_ASSET_SIZE, {name_b}, 3000), std::optional<int32_t>(0)) << "asset_size on a directory";
    sandbox_send(p.s, IN_QUIT, 0, 0, 0, 0);
    EXPECT_EQ(sandbox_wait(p.s, 5000).code, 0);

    frame_file frame;
    ASSERT_TRUE(frame_file_create(&frame, dir.file("frame"), 8, 8));
    run_result r = run_to_end(sandbox_args(bin_path("mallowbox"), frame.path, fifo), 5000);
    EXPECT_TRUE(r.status.exited) << "the module's FIFO held the sandbox";
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.err, "mallowbox: can't read module " + fifo + "\n");
    frame_file_close(&frame);
}

// What store_write(..., 0) answers for the store path `store`, from a probe.
int32_t remove_save(const std::string& store) {
    probe p;
    if (!p.begin({"-store", store})) return 99;
    std::optional<int32_t> answer = p.call(FN_STORE_WRITE, {(int32_t)p.scratch, 0});
    p.finish();
    return answer.value_or(98);
}

TEST(StoreFaults, RemovingTheSaveReportsWhatHappened) {
    temp_dir dir;
    // Nothing there yet: removed as asked.
    EXPECT_EQ(remove_save(dir.file("none")), 0);
    // A directory where the save belongs is not a save: it stays, and the guest hears of it.
    const std::string folder = dir.file("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    EXPECT_EQ(remove_save(folder), -1);
    EXPECT_TRUE(file_exists(folder)) << "the directory at the store path was deleted";

    // A read-only file system, in a mount namespace of a child of ours (root only).
    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(answer[0]);
        std::string result = "skip";
        const std::string ro = dir.file("ro"), save = ro + "/save";
        if (unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mkdir(ro.c_str(), 0755) == 0 && mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=64k") == 0 &&
            write_file(save, "the save") && mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0)
            result = std::to_string(remove_save(save)) + " " + read_file(save);
        if (write(answer[1], result.data(), result.size()) < 0) _exit(2);
        _exit(0);
    }
    close(answer[1]);
    std::string result;
    char buffer[256];
    ssize_t got;
    while ((got = read(answer[0], buffer, sizeof buffer)) > 0) result.append(buffer, (size_t)got);
    close(answer[0]);
    waitpid(child, nullptr, 0);
    if (result == "skip") GTEST_SKIP() << "no private mount namespace with a read-only tmpfs here (root only)";
    EXPECT_EQ(result, "-1 the save") << "a save that stayed was reported removed";
}

TEST(LinkFaults, InputCutOrSpoiledAtEveryBytePosition) {
    const std::string stream = record(4, 1, 2, 3, 4) + record(IN_DATA, 0, 5, 0, 0, "hello") +
                               record(IN_RESIZE, 0, 0, -1, 480) + record(IN_SEND_ROOM, 0, 9, 0, 0) +
                               record(IN_DELTA, 0, 0, 5, -5) + record(IN_DATA, 0, 0, 0, 0) +
                               record(IN_KEYED_PAIR, 9, 3, 7, 8);
    // Every prefix, then the whole stream with one byte turned to garbage (0xFF),
    // at every position: a type that means nothing, a length that swallows what
    // follows, a field out of its range.
    std::vector<std::pair<std::string, std::string>> variants;
    for (size_t cut = 0; cut <= stream.size(); cut++)
        variants.push_back({"cut at " + std::to_string(cut), stream.substr(0, cut)});
    for (size_t at = 0; at < stream.size(); at++) {
        std::string spoiled = stream;
        spoiled[at] = (char)0xFF;
        variants.push_back({"0xFF at " + std::to_string(at), spoiled});
    }
    for (auto& [what, sent] : variants) {
        const std::string& cut = what;
        probe p;
        ASSERT_TRUE(p.begin());
        ASSERT_TRUE(sandbox_write(p.s, sent.data(), sent.size()));
        exit_status status = p.finish();
        EXPECT_EQ(status.code, 0) << "cut at " << cut;
        std::vector<std::string> want;
        for (const parsed& r : parse_input(sent)) want.push_back(r.line);
        EXPECT_EQ(all_logs(p.s), want) << "cut at " << cut;
        EXPECT_EQ(leftover_bytes(p.s), 0u) << "cut at " << cut;
        EXPECT_EQ(sandbox_stderr(p.s), "") << "cut at " << cut;
    }
}

TEST(LinkFaults, GarbageStreams) {
    std::mt19937 random(1234);
    for (int round = 0; round < 30; round++) {
        // Random records, cut anywhere. IN_QUIT is left out, since the batch it
        // ends is the loop's own business; IN_DATA stays shorter than a probe
        // command so that the probe only reports it.
        std::string stream;
        while (stream.size() < 400) {
            uint8_t type = (uint8_t)random();
            if (type == IN_QUIT) type = 5;
            uint16_t len = (uint16_t)random();
            if (type == IN_DATA) len %= 36;
            std::string payload;
            if (type == IN_DATA)
                for (int i = 0; i < len; i++) payload += (char)random();
            stream += record(type, (uint8_t)random(), len, (int16_t)random(), (int16_t)random(), payload);
        }
        stream.resize(stream.size() - random() % 16);
        probe p;
        ASSERT_TRUE(p.begin());
        ASSERT_TRUE(sandbox_write(p.s, stream.data(), stream.size()));
        exit_status status = p.finish();
        EXPECT_EQ(status.code, 0) << round;
        // Merges depend on when the loop took the list; everything else is exact.
        std::vector<std::string> want, got;
        size_t merge_kind = 0;
        for (const parsed& r : parse_input(stream)) {
            if (mergeable(r.header.type))
                merge_kind++;
            else
                want.push_back(r.line);
        }
        size_t merged_seen = 0;
        for (const std::string& line : all_logs(p.s)) {
            int type = -1;
            if (sscanf(line.c_str(), "input %d", &type) == 1 && mergeable((uint8_t)type))
                merged_seen++;
            else
                got.push_back(line);
        }
        EXPECT_EQ(got, want) << round;
        EXPECT_LE(merged_seen, merge_kind) << round;
        EXPECT_EQ(leftover_bytes(p.s), 0u) << round;
        EXPECT_EQ(sandbox_stderr(p.s), "") << round;
    }
}

// One complete save as fault_saver writes them, or why it is not one.
std::string save_problem(const std::string& save) {
    if (save.size() < 16) return "shorter than its header";
    uint32_t header[4];
    memcpy(header, save.data(), 16);
    if (header[0] != 0x45564153u) return "no magic";
    if (header[2] != save.size()) return "length " + std::to_string(header[2]) + " in a file of " + std::to_string(save.size());
    uint32_t sum = 0;
    for (uint32_t i = 16; i < save.size(); i++) {
        uint8_t want = (uint8_t)(header[1] * 31u + i * 7u);
        if ((uint8_t)save[i] != want) return "byte " + std::to_string(i) + " is wrong";
        sum = sum * 33u + want;
    }
    return sum == header[3] ? "" : "checksum";
}

TEST(StoreFaults, KillNineWhileThreadsReplaceTheSave) {
    const long rounds = env_count("MALLOWBOX_KILL_ROUNDS", 25);
    temp_dir data;
    const std::string store = data.file("save"), temp = store + ".mallowbox-tmp";
    std::mt19937 random(99);
    long complete = 0, absent = 0, temp_left = 0, temp_cleared = 0;
    uint32_t last_number = 0;
    auto started = std::chrono::steady_clock::now();
    for (long round = 0; round < rounds; round++) {
        running r;
        ASSERT_TRUE(r.start("fault_saver", {"-store", store}));
        ASSERT_EQ(r.next_log(10000), "saving") << round;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 50000));
        kill(r.s->pid, SIGKILL);
        exit_status status = sandbox_wait(r.s, 5000);
        ASSERT_EQ(status.signal, SIGKILL) << round;
        if (file_exists(store)) {
            std::string save = read_file(store);
            ASSERT_EQ(save_problem(save), "") << "round " << round;
            memcpy(&last_number, save.data() + 4, 4);
            complete++;
        } else {
            absent++;  // killed before the first save of all was in place
            ASSERT_EQ(complete, 0) << "a save vanished in round " << round;
        }
        if (file_exists(temp)) {
            // Only the instant between naming the finished temporary file and
            // the rename leaves it; the next start with this store removes it.
            temp_left++;
            probe again;
            ASSERT_TRUE(again.begin({"-store", store}));
            if (!file_exists(temp)) temp_cleared++;
            EXPECT_EQ(again.finish().code, 0);
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(temp_left, temp_cleared);
    EXPECT_GT(complete, 0);
    printf("kill -9 rounds: %ld in %.1f s; store complete %ld, no save yet %ld; temporary file left %ld, "
           "removed by the next start %ld; last save number %u\n",
           rounds, seconds, complete, absent, temp_left, temp_cleared, last_number);
}

TEST(StoreFaults, AFullDiskKeepsAWholeSave) {
    // Saves of 16 bytes to 64 KiB against a file-size limit of 32 KiB: the large
    // ones fail, and whenever the process is killed the store still holds one
    // whole save that fitted.
    temp_dir data;
    const std::string store = data.file("save");
    spawn_options limited;
    limited.file_size_limit = 32768;
    std::mt19937 random(5);
    for (int round = 0; round < 10; round++) {
        running r;
        ASSERT_TRUE(r.start("fault_saver", {"-store", store}, 64, 64, limited));
        ASSERT_EQ(r.next_log(10000), "saving") << round;
        // A kill can only keep a save once there is one: the first round waits
        // for the first save of all (on 2 busy cores 20 ms after "saving" were
        // not always enough), the later ones find the last round's.
        for (int i = 0; i < 6000 && !file_exists(store); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(file_exists(store)) << "no save within 60 s";
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 80));
        kill(r.s->pid, SIGKILL);
        ASSERT_EQ(sandbox_wait(r.s, 5000).signal, SIGKILL);
        ASSERT_TRUE(file_exists(store)) << round;
        std::string save = read_file(store);
        EXPECT_EQ(save_problem(save), "") << round;
        EXPECT_LE(save.size(), 32768u) << round;
    }
    // Nothing else in the folder: a temporary name can be left only by a kill
    // between naming the finished file and renaming it.
    if (DIR* d = opendir(data.path.c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            EXPECT_TRUE(name == "save" || name == "save.mallowbox-tmp") << name;
        }
        closedir(d);
    }
}

// The bytes of a file that have blocks behind them.
uint64_t allocated_bytes(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (uint64_t)st.st_blocks * 512 : 0;
}

TEST(FrameFaults, TheFrameFileHasItsBlocksBeforeTheFirstFrame) {
    // A sparse file would get its blocks only when a frame is written into it,
    // and on a full file system that write is a SIGBUS. Both the parent library
    // and the sandbox allocate them up front.
    temp_dir dir;
    const uint64_t required = frame_file_bytes(256, 256);
    frame_file made;
    ASSERT_TRUE(frame_file_create(&made, dir.file("made"), 256, 256));
    EXPECT_GE(allocated_bytes(made.path), required) << "frame_file_create left the file sparse";
    frame_file_close(&made);

    const std::string sparse = dir.file("sparse");
    int fd = open(sparse.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)required), 0);
    const std::string caps = le32(256) + le32(256);
    ASSERT_EQ(pwrite(fd, caps.data(), caps.size(), offsetof(frame_header, cap_w)), 8);
    close(fd);
    ASSERT_LT(allocated_bytes(sparse), required);
    spawn_options options;
    options.argv = sandbox_args(bin_path("mallowbox"), sparse, guest_path("probe"));
    sandbox* s = sandbox_spawn(options);
    ASSERT_TRUE(sandbox_wait_log(s, "probe ready", 10000));
    EXPECT_GE(allocated_bytes(sparse), required) << "the sandbox left the frame file sparse";
    sandbox_close_input(s);
    EXPECT_EQ(sandbox_wait(s, 5000).code, 0);
    sandbox_free(s);
}

TEST(FrameFaults, AFullFileSystemIsAStartUpFailure) {
    // A sparse frame file of 5 MiB on a file system of 64 KiB, in a mount
    // namespace of a child of ours (root only). The sandbox must refuse to start
    // with the frame-buffer line rather than die of SIGBUS at its first frame.
    temp_dir dir;
    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(answer[0]);
        std::string result = "skip";
        const std::string small = dir.file("small"), path = small + "/frame";
        if (unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mkdir(small.c_str(), 0755) == 0 && mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") == 0) {
            int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0 && ftruncate(fd, (off_t)frame_file_bytes(1280, 1024)) == 0) {
                close(fd);
                // The probe presents once its input asks it to; the input ends at once.
                run_result r = run_to_end(sandbox_args(bin_path("mallowbox"), path, guest_path("probe")));
                result = std::to_string(r.status.exited ? r.status.code : 128 + r.status.signal) + "\n" + r.err;
            }
        }
        if (write(answer[1], result.data(), result.size()) < 0) _exit(2);
        _exit(0);
    }
    close(answer[1]);
    std::string result;
    char buffer[4096];
    ssize_t got;
    while ((got = read(answer[0], buffer, sizeof buffer)) > 0) result.append(buffer, (size_t)got);
    close(answer[0]);
    waitpid(child, nullptr, 0);
    if (result == "skip") GTEST_SKIP() << "no private mount namespace with a small tmpfs here (root only)";
    EXPECT_EQ(result, "1\nmallowbox: can't open the frame buffer " + dir.file("small") +
                          "/frame for '' (No space left on device)\n");
}

TEST(FrameFaults, AFileThatShrinksUnderTheSandboxEndsItWithALine) {
    probe p;
    ASSERT_TRUE(p.begin({}, 256, 256));
    sandbox_send_data(p.s, probe_command(PROBE_THREADS, {1, PROBE_THREAD_PRESENT, 256}));
    while (sandbox_counts(p.s).frames < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(truncate(p.frame.path.c_str(), 64), 0);
    exit_status status = sandbox_wait(p.s, 10000);
    ASSERT_TRUE(status.exited) << "ended by signal " << status.signal;
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(sandbox_stderr(p.s), "mallowbox: the frame buffer " + p.frame.path + " was cut short while in use\n");
}

// Guest threads present `frames` frames in all, as fast as they can, while a
// separate process reads them under seq and checks that every accepted frame is
// whole; the notices must come one per frame, in frame order.
static void expect_no_torn_frame(long frames, int threads, int width, int height) {
    probe p;
    ASSERT_TRUE(p.begin({}, width, height));
    child_process reader = start_program({bin_path("torn_reader"), p.frame.path, std::to_string(width),
                                          std::to_string(height)});
    ASSERT_GT(reader.pid, 0);
    // Frame notices come in frame order, one per frame.
    std::atomic<long> notices{0}, out_of_order{0};
    std::atomic<bool> done{false};
    // Read before any frame can come: the thread may start after the first ones.
    uint16_t first = (uint16_t)frame_file_field(&p.frame, &frame_header::frame_number);
    std::thread counter([&] {
        out_record r;
        uint16_t last = first;
        while (!done.load()) {
            if (!sandbox_next_record(p.s, &r, 100)) continue;
            if (r.header.type != OUT_FRAME) continue;
            if (r.header.len != (uint16_t)(last + 1)) out_of_order++;
            last = r.header.len;
            notices++;
        }
    });
    auto started = std::chrono::steady_clock::now();
    sandbox_send_data(p.s, probe_command(PROBE_PRESENT_LOOP, {threads, (int32_t)(frames / threads), width, height}));
    while (notices.load() < frames && std::chrono::steady_clock::now() - started < std::chrono::seconds(900))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string counts = finish_program(reader);
    done = true;
    counter.join();
    unsigned long reads = 0, accepted = 0, retried = 0, torn = 1, wrong_size = 1, distinct = 0;
    ASSERT_EQ(sscanf(counts.c_str(), "reads=%lu accepted=%lu retried=%lu torn=%lu wrong_size=%lu distinct=%lu", &reads,
                     &accepted, &retried, &torn, &wrong_size, &distinct), 6) << counts;
    EXPECT_EQ(notices.load(), frames);
    EXPECT_EQ(out_of_order.load(), 0);
    EXPECT_EQ(frame_file_field(&p.frame, &frame_header::frame_number), (uint32_t)frames);
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(wrong_size, 0u);
    EXPECT_GT(accepted, 0u);
    EXPECT_EQ(sandbox_stderr(p.s), "");
    printf("torn-read stress: %ld frames of %d x %d from %d threads in %.1f s; reader: %s", frames, width, height,
           threads, seconds, counts.c_str());
}

TEST(FrameFaults, ASeparateReaderNeverAcceptsATornFrame) {
    expect_no_torn_frame(env_count("MALLOWBOX_TORN_FRAMES", 100000), 4, 32, 32);
}

// A frame this large (1.2 MB) is copied with streaming stores, which the
// processor orders apart from ordinary ones: the seq steps must still bracket them.
TEST(FrameFaults, ASeparateReaderNeverAcceptsATornStreamedFrame) {
    expect_no_torn_frame(env_count("MALLOWBOX_TORN_FRAMES", 100000) / 50, 4, 640, 480);
}

TEST(SoakFaults, PacedAt240UnderAnInputFloodStaysFlat) {
    const long seconds = env_count("MALLOWBOX_SOAK_SECONDS", 15);
    probe p;
    ASSERT_TRUE(p.begin());
    ASSERT_TRUE(p.command(PROBE_UPDATE_MODE, {1}, "", "ok"));
    ASSERT_TRUE(p.command(PROBE_INPUT_LOG, {0}, "", "ok"));
    ASSERT_TRUE(p.call(FN_SET_TICK, {240}).has_value());
    std::atomic<bool> done{false};
    std::atomic<long> sent{0}, updates{0}, bad{0};
    std::thread drain([&] {
        out_record r;
        while (!done.load()) {
            if (!sandbox_next_record(p.s, &r, 100)) continue;
            if (record_problem(r) != "") bad++;
            if (r.header.type == OUT_LOG && r.text().rfind("update ", 0) == 0) updates++;
        }
    });
    // The flood: every kind of record, in bursts, about 20,000 a second.
    std::thread flood([&] {
        std::string burst;
        for (int i = 0; i < 20; i++) {
            burst += record(IN_DELTA, 0, 0, 1, -1) + record(IN_KEYED_VALUE, 0, 3, (int16_t)i, 4) +
                     record(IN_KEYED_PAIR, 1, 2, (int16_t)i, 5) + record(4, 0, 0, (int16_t)i, 0) +
                     record(IN_RESIZE, 0, 0, 640, 480) + record(IN_SEND_ROOM, 0, 10, 0, 0) +
                     record(IN_DATA, 0, 7, 0, 0, "payload") + record(IN_AUDIO_ROOM, 0, 100, 0, 0);
        }
        while (!done.load()) {
            if (!sandbox_write(p.s, burst.data(), burst.size())) break;
            sent += 160;
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
    });
    std::vector<usage> samples;
    std::vector<long> updated;  // updates seen by the end of each second
    auto started = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        samples.push_back(usage_of(p.s->pid));
        updated.push_back(updates.load());
    }
    done = true;
    flood.join();
    drain.join();
    ASSERT_GE(samples.size(), 5u);
    // After the first fifth (warm-up: the allocator and wasmtime settle), memory
    // may not grow beyond noise and no descriptor may be added.
    size_t warm = samples.size() / 5;
    long rss_warm = samples[warm].rss_kb, rss_max = 0;
    for (size_t i = warm; i < samples.size(); i++) {
        rss_max = std::max(rss_max, samples[i].rss_kb);
        EXPECT_EQ(samples[i].fds, samples[warm].fds) << "second " << i;
    }
#ifndef MALLOWBOX_SANITIZED
    EXPECT_LE(rss_max - rss_warm, 4096) << "resident memory grew";
#endif
    EXPECT_EQ(bad.load(), 0);
    // The flood never holds the updates up: every second of it had some. How
    // many is the machine's: under TSan on 2 busy cores, 98 to 230 a second.
    for (size_t i = 0; i < updated.size(); i++)
        EXPECT_GT(updated[i], i == 0 ? 0 : updated[i - 1]) << "no update in second " << i + 1;
    double rate = (double)updates.load() / (double)seconds;
#ifndef MALLOWBOX_SANITIZED
    EXPECT_GT(rate, 200.0);
#endif
    EXPECT_EQ(p.finish().code, 0);
    printf("soak: %ld s, %ld input records, %.1f updates/s; rss %ld kB at start, %ld after warm-up, max %ld, "
           "last %ld; descriptors %d -> %d\n",
           seconds, sent.load(), rate, samples.front().rss_kb, rss_warm, rss_max, samples.back().rss_kb,
           samples.front().fds, samples.back().fds);
}
