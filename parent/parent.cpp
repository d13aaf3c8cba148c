// parent/parent.cpp: the front-end side of the link: the frame-buffer file, the
// sandbox process on three pipes with its input and its end, and the thread that
// drains its standard error (output.cpp reads its standard output).
#include "parent.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

#include "close_keeping_errno.h"
#include "frame_file.h"
#include "output.h"
#include "write_all.h"

extern char** environ;

// ---- the frame-buffer file ----------------------------------------------------------

static const frame_header* header_of(const frame_file* f) {
    return (const frame_header*)f->map;
}

bool frame_file_create(frame_file* f, const std::string& path, uint32_t cap_w, uint32_t cap_h,
                       size_t extra) {
    uint32_t eff_w = cap_w ? cap_w : FRAME_DEFAULT_CAP_W, eff_h = cap_h ? cap_h : FRAME_DEFAULT_CAP_H;
    uint64_t bytes = frame_file_bytes(eff_w, eff_h);
    if (bytes == 0) {
        errno = EINVAL;
        return false;
    }
    bytes += extra;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    int error;
    void* map;
    frame_header* h;
    if (ftruncate(fd, (off_t)bytes) != 0) goto failed;
    // The blocks are allocated now: a sparse file on a full file system would
    // make the sandbox's first frame a SIGBUS.
    do error = posix_fallocate(fd, 0, (off_t)bytes);
    while (error == EINTR);
    if (error) {
        errno = error;
        goto failed;
    }
    map = mmap(nullptr, (size_t)bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) goto failed;
    f->fd = fd;
    f->map = (uint8_t*)map;
    f->bytes = (size_t)bytes;
    f->cap_w = eff_w;
    f->cap_h = eff_h;
    f->path = path;
    h = (frame_header*)f->map;
    frame_store(&h->cap_w, cap_w);
    frame_store(&h->cap_h, cap_h);
    return true;
failed:
    close_keeping_errno(fd);
    return false;
}

void frame_file_close(frame_file* f) {
    if (f->map) munmap(f->map, f->bytes);
    if (f->fd >= 0) close(f->fd);
    f->map = nullptr;
    f->fd = -1;
}

uint32_t frame_file_field(const frame_file* f, uint32_t frame_header::*field) {
    return frame_load(&(header_of(f)->*field));
}

std::string frame_file_problem(const frame_file* f) {
    const frame_header* h = header_of(f);
    switch (frame_stamp_of(h)) {
    case FRAME_UNSTAMPED:
    case FRAME_OURS: return "";
    case FRAME_OTHER_VERSION:
        return "the frame buffer " + f->path + " is of version " + std::to_string(frame_load(&h->version)) +
               ", and this front end reads version " + std::to_string(FRAME_VERSION) +
               ": the sandbox and the front end come from different builds";
    case FRAME_NOT_A_FRAME: break;
    }
    return "the frame buffer " + f->path + " does not start with \"QOFB\": it is no frame-buffer file";
}

bool frame_file_read(const frame_file* f, frame_copy* out, int attempts) {
    const frame_header* h = header_of(f);
    // Another layout's fields would be read as this one's.
    if (frame_stamp_of(h) != FRAME_OURS) return false;
    for (int i = 0; i < attempts; i++) {
        uint32_t before = frame_load(&h->seq);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (before & 1) continue;  // a frame is being written
        uint32_t width = frame_load(&h->width);
        uint32_t height = frame_load(&h->height);
        if (width == 0 || height == 0) return false;
        if (width > f->cap_w || height > f->cap_h) continue;
        out->width = width;
        out->height = height;
        out->flags = frame_load(&h->flags);
        out->frame_number = frame_load(&h->frame_number);
        out->pixels.resize((size_t)width * height * 4);
        memcpy(out->pixels.data(), f->map + FRAME_HEADER_BYTES, out->pixels.size());
        std::atomic_thread_fence(std::memory_order_seq_cst);
        uint32_t after = frame_load(&h->seq);
        if (after == before) {
            out->seq = after;
            return true;
        }
    }
    return false;
}

bool frame_file_read_within(const frame_file* f, frame_copy* out, int timeout_ms) {
    auto until = deadline_after(timeout_ms);
    for (;;) {
        if (frame_file_read(f, out, 1)) return true;
        if (frame_stamp_of(header_of(f)) != FRAME_OURS || frame_file_field(f, &frame_header::width) == 0 ||
            clock_type::now() >= until)
            return false;
        std::this_thread::yield();
    }
}

// ---- the sandbox process --------------------------------------------------------------

static void drain_errors(sandbox* s) {
    char buffer[4096];
    for (;;) {
        ssize_t got = read(s->err_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        std::lock_guard<std::mutex> hold(s->lock);
        if (got <= 0) {
            s->err_ended = true;
            s->changed.notify_all();
            return;
        }
        s->err_text.append(buffer, (size_t)got);
        s->err_bytes += (size_t)got;
        // Cut back once twice the bound has come rather than on every read; one
        // byte more than is kept says whether the kept part starts a line.
        size_t size = s->err_text.size();
        if (size > s->err_kept && size - s->err_kept > s->err_kept) s->err_text.erase(0, size - s->err_kept - 1);
        s->changed.notify_all();
    }
}

// Where the tail that sandbox_stderr shows starts in s->err_text: the first
// line start among its last err_kept bytes, or the first of them when no line
// starts there. Caller holds s->lock.
static size_t stderr_tail_start(const sandbox* s) {
    const std::string& text = s->err_text;
    if (s->err_bytes <= s->err_kept) return 0;
    size_t first = text.size() - s->err_kept;  // at least 1: one byte more is kept
    size_t line = text.find('\n', first - 1);
    return line != std::string::npos && line + 1 < text.size() ? line + 1 : first;
}

static void close_all(std::initializer_list<int> fds) {
    for (int fd : fds)
        if (fd >= 0) close(fd);
}

// The child's environment: ours, with the options' entries added or replaced.
static std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra)
            if (x.substr(0, x.find('=')) == name) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The child's side of the start: its three standard streams on the pipes, then
// the program. It runs on our memory and our stack, from vfork until the exec,
// so it only makes system calls and writes nothing of ours: the handlers we set
// go back to the default before the signals it came with (`mask`) may arrive.
[[noreturn]] static void exec_child(const spawn_options& options, int in, int out, int err, char** argv,
                                    char** envp, const sigset_t* mask) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction now;
        if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN) continue;
        now.sa_handler = SIG_DFL;
        now.sa_flags = 0;
        sigaction(sig, &now, nullptr);
    }
    signal(SIGPIPE, SIG_DFL);  // the sandbox must take care of this itself
    if (options.file_size_limit >= 0) {
        struct rlimit limit = {(rlim_t)options.file_size_limit, (rlim_t)options.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    sigprocmask(SIG_SETMASK, mask, nullptr);
    execve(argv[0], argv, envp);
    _exit(127);
}

sandbox* sandbox_spawn(const spawn_options& options) {
    // A sandbox that ended must give our writes an error, not kill us.
    signal(SIGPIPE, SIG_IGN);
    if (options.argv.empty()) return nullptr;

    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<std::string> env = child_environment(options.env);
    std::vector<char*> argv, envp;
    for (const std::string& a : options.argv) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back((char*)e.c_str());
    envp.push_back(nullptr);

    // The wake pipe and the epoll set belong to the output thread (output.cpp).
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, wake[2] = {-1, -1}, watch = -1;
    pid_t pid;
    sandbox* s;
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
        pipe2(wake, O_CLOEXEC) != 0 || (watch = output_watch_open(wake[0], out[0])) < 0)
        goto failed;
    {
        // vfork, not fork: a fork would copy our page tables and make every page
        // of ours copy-on-write, which costs a front end with a large heap tens
        // of milliseconds a start and a fault on each page it writes next. No
        // signal may run one of our handlers in the child meanwhile.
        sigset_t all, mask;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &mask);
        pid = vfork();
        if (pid == 0) exec_child(options, in[0], out[1], err[1], argv.data(), envp.data(), &mask);
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    }
    if (pid < 0) goto failed;
    close(in[0]);
    close(out[1]);
    close(err[1]);

    s = new sandbox;
    s->on_record = options.on_record;
    s->queue_frames = options.queue_frames;
    s->queue_limit = options.queue_limit;
    s->err_kept = options.stderr_kept;
    s->pid = pid;
    s->in_fd = in[1];
    s->out_fd = out[0];
    s->err_fd = err[0];
    s->wake_fd[0] = wake[0];
    s->wake_fd[1] = wake[1];
    s->watch_fd = watch;
    s->out_reader = std::thread(output_thread, s);
    s->err_reader = std::thread(drain_errors, s);
    return s;
failed:
    close_all({in[0], in[1], out[0], out[1], err[0], err[1], wake[0], wake[1], watch});
    return nullptr;
}

bool sandbox_write(sandbox* s, const void* bytes, size_t count) {
    // The output reader's hook may send too: one writer at a time keeps records whole.
    std::lock_guard<std::mutex> hold(s->write_lock);
    if (count == 0) return true;
    return s->in_fd >= 0 && write_all_fd(s->in_fd, bytes, count);
}

bool sandbox_send(sandbox* s, uint8_t type, uint8_t sub, uint16_t len, int16_t a, int16_t b,
                  const void* payload, size_t count) {
    std::vector<uint8_t> bytes(RECORD_HEADER_BYTES + count);
    header_pack(record_header{type, sub, len, a, b}, bytes.data());
    if (count) memcpy(bytes.data() + RECORD_HEADER_BYTES, payload, count);
    return sandbox_write(s, bytes.data(), bytes.size());
}

bool sandbox_send_data(sandbox* s, const std::string& data) {
    // The header's len says how many bytes follow: the rest would be read as records.
    if (data.size() > UINT16_MAX) return false;
    return sandbox_send(s, IN_DATA, 0, (uint16_t)data.size(), 0, 0, data.data(), data.size());
}

void sandbox_close_input(sandbox* s) {
    std::lock_guard<std::mutex> hold(s->write_lock);
    if (s->in_fd >= 0) close(s->in_fd);
    s->in_fd = -1;
}

exit_status sandbox_wait(sandbox* s, int timeout_ms) {
    auto until = deadline_after(timeout_ms);
    while (!s->status.exited) {
        int raw = 0;
        pid_t got = waitpid(s->pid, &raw, WNOHANG);
        if (got == s->pid) {
            s->status.exited = true;
            if (WIFEXITED(raw)) s->status.code = WEXITSTATUS(raw);
            if (WIFSIGNALED(raw)) s->status.signal = WTERMSIG(raw);
            break;
        }
        if (clock_type::now() >= until) return exit_status{};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The streams end with the process; wait for the readers to see that.
    std::unique_lock<std::mutex> hold(s->lock);
    s->changed.wait_until(hold, until, [s] { return s->out_ended && s->err_ended; });
    return s->status;
}

std::string sandbox_stderr(sandbox* s) {
    std::lock_guard<std::mutex> hold(s->lock);
    size_t start = stderr_tail_start(s);
    uint64_t left_out = s->err_bytes - (s->err_text.size() - start);
    if (left_out == 0) return s->err_text;
    return "[... " + std::to_string(left_out) + " bytes of standard error left out ...]\n" + s->err_text.substr(start);
}

bool sandbox_wait_stderr(sandbox* s, const std::string& needle, int timeout_ms) {
    std::unique_lock<std::mutex> hold(s->lock);
    return s->changed.wait_until(hold, deadline_after(timeout_ms), [&] {
        return s->err_text.find(needle) != std::string::npos || (s->err_ended && s->out_ended);
    }) && s->err_text.find(needle) != std::string::npos;
}

void sandbox_free(sandbox* s) {
    if (!s) return;
    if (!s->status.exited) {
        kill(s->pid, SIGKILL);
        int raw;
        waitpid(s->pid, &raw, 0);
        s->status.exited = true;
    }
    sandbox_close_input(s);
    if (s->out_reader.joinable()) s->out_reader.join();
    if (s->err_reader.joinable()) s->err_reader.join();
    if (s->err_fd >= 0) close(s->err_fd);
    close_all({s->wake_fd[0], s->wake_fd[1], s->watch_fd});
    delete s;
}
