// parent/parent.cpp: the front-end side of the link: the frame-buffer file, the
// sandbox process on three pipes, and the threads that drain its output.
#include "parent.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "frame_file.h"

extern char** environ;

using clock_type = std::chrono::steady_clock;

static clock_type::time_point deadline_after(int timeout_ms) {
    return clock_type::now() + std::chrono::milliseconds(timeout_ms);
}

// ---- the frame-buffer file ----------------------------------------------------------

static void store_u32le(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

bool frame_file_create(frame_file* f, const std::string& path, uint32_t cap_w, uint32_t cap_h,
                       size_t extra) {
    uint32_t w = cap_w ? cap_w : FRAME_DEFAULT_CAP_W, h = cap_h ? cap_h : FRAME_DEFAULT_CAP_H;
    uint64_t bytes = frame_file_bytes(w, h);
    if (bytes == 0) {
        errno = EINVAL;
        return false;
    }
    bytes += extra;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The blocks are allocated now: a sparse file on a full file system would
    // make the sandbox's first frame a SIGBUS.
    int failed = ftruncate(fd, (off_t)bytes) != 0 ? errno : 0;
    if (!failed) {
        do failed = posix_fallocate(fd, 0, (off_t)bytes);
        while (failed == EINTR);
    }
    if (failed) {
        close(fd);
        errno = failed;
        return false;
    }
    void* map = mmap(nullptr, (size_t)bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    f->fd = fd;
    f->map = (uint8_t*)map;
    f->bytes = (size_t)bytes;
    f->cap_w = w;
    f->cap_h = h;
    f->path = path;
    store_u32le(f->map + FRAME_OFF_CAP_W, cap_w);
    store_u32le(f->map + FRAME_OFF_CAP_H, cap_h);
    return true;
}

void frame_file_close(frame_file* f) {
    if (f->map) munmap(f->map, f->bytes);
    if (f->fd >= 0) close(f->fd);
    f->map = nullptr;
    f->fd = -1;
}

uint32_t frame_file_field(const frame_file* f, int offset) {
    return *(volatile const uint32_t*)(f->map + offset);
}

bool frame_file_read(const frame_file* f, frame_copy* out, int attempts) {
    for (int i = 0; i < attempts; i++) {
        uint32_t before = frame_file_field(f, FRAME_OFF_SEQ);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (before & 1) continue;  // a frame is being written
        uint32_t width = frame_file_field(f, FRAME_OFF_WIDTH);
        uint32_t height = frame_file_field(f, FRAME_OFF_HEIGHT);
        if (width == 0 || height == 0) return false;
        if (width > f->cap_w || height > f->cap_h) continue;
        out->width = width;
        out->height = height;
        out->flags = frame_file_field(f, FRAME_OFF_FLAGS);
        out->frame_number = frame_file_field(f, FRAME_OFF_FRAME_NUMBER);
        out->pixels.resize((size_t)width * height * 4);
        memcpy(out->pixels.data(), f->map + FRAME_HEADER_BYTES, out->pixels.size());
        std::atomic_thread_fence(std::memory_order_seq_cst);
        uint32_t after = frame_file_field(f, FRAME_OFF_SEQ);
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
        if (frame_file_field(f, FRAME_OFF_WIDTH) == 0 || clock_type::now() >= until) return false;
        std::this_thread::yield();
    }
}

// ---- the sandbox process --------------------------------------------------------------

// Decodes every whole record at the front of s->partial into `out` and counts
// them. Caller holds s->lock.
static void decode_records(sandbox* s, std::vector<out_record>* out) {
    size_t at = 0;
    while (s->partial.size() - at >= RECORD_HEADER_BYTES) {
        record_header h = header_unpack(s->partial.data() + at);
        size_t need = RECORD_HEADER_BYTES + output_payload_bytes(h);
        if (s->partial.size() - at < need) break;
        out_record r;
        r.header = h;
        r.payload.assign(s->partial.begin() + (long)(at + RECORD_HEADER_BYTES),
                         s->partial.begin() + (long)(at + need));
        s->counts.records++;
        s->counts.by_type[h.type]++;
        if (h.type == OUT_FRAME) {
            s->counts.frames++;
            s->counts.last_frame = h.len;
        }
        if (h.type == OUT_AUDIO) s->counts.audio_frames += h.len;
        out->push_back(std::move(r));
        at += need;
    }
    s->partial.erase(s->partial.begin(), s->partial.begin() + (long)at);
}

// Queues decoded records, within the queue's rules. Caller holds s->lock.
static void queue_records(sandbox* s, std::vector<out_record>* fresh) {
    for (out_record& r : *fresh) {
        if (r.header.type == OUT_FRAME && !s->queue_frames) continue;
        if (s->queue_limit && s->records.size() >= s->queue_limit) {
            s->counts.dropped++;
            continue;
        }
        s->records.push_back(std::move(r));
    }
}

static void drain_output(sandbox* s) {
    uint8_t buffer[1 << 16];
    std::vector<out_record> fresh;
    for (;;) {
        // The wake pipe tells us to let go of the stream (sandbox_close_output).
        struct pollfd fds[2] = {{s->out_fd, POLLIN, 0}, {s->wake_fd[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
        }
        bool stop = fds[1].revents != 0;
        ssize_t got = 0;
        if (!stop) {
            got = read(s->out_fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
        }
        std::unique_lock<std::mutex> hold(s->lock);
        if (stop || got <= 0) {
            close(s->out_fd);
            s->out_fd = -1;
            s->out_ended = true;
            s->changed.notify_all();
            return;
        }
        s->partial.insert(s->partial.end(), buffer, buffer + got);
        fresh.clear();
        uint64_t frames = s->counts.frames;  // before these records
        decode_records(s, &fresh);
        if (s->on_record && !fresh.empty()) {
            // The hook runs unlocked so that it may send, poll or read the frame file.
            hold.unlock();
            for (const out_record& r : fresh) {
                frames += r.header.type == OUT_FRAME;
                s->on_record(s, r, frames);
            }
            hold.lock();
        }
        queue_records(s, &fresh);
        s->changed.notify_all();
    }
}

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
        s->changed.notify_all();
    }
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

sandbox* sandbox_spawn(const spawn_options& options) {
    // A sandbox that ended must give our writes an error, not kill us.
    signal(SIGPIPE, SIG_IGN);
    if (options.argv.empty()) return nullptr;

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0) return nullptr;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]), close(in[1]);
        return nullptr;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        return nullptr;
    }
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) {
        close(in[0]), close(in[1]), close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        return nullptr;
    }

    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<std::string> env = child_environment(options.env);
    std::vector<char*> argv, envp;
    for (const std::string& a : options.argv) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back((char*)e.c_str());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        close(in[0]), close(in[1]), close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        close(wake[0]), close(wake[1]);
        return nullptr;
    }
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        signal(SIGPIPE, SIG_DFL);  // the sandbox must take care of this itself
        if (options.file_size_limit >= 0) {
            struct rlimit limit = {(rlim_t)options.file_size_limit, (rlim_t)options.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);

    sandbox* s = new sandbox;
    s->on_record = options.on_record;
    s->queue_frames = options.queue_frames;
    s->queue_limit = options.queue_limit;
    s->pid = pid;
    s->in_fd = in[1];
    s->out_fd = out[0];
    s->err_fd = err[0];
    s->wake_fd[0] = wake[0];
    s->wake_fd[1] = wake[1];
    s->out_reader = std::thread(drain_output, s);
    s->err_reader = std::thread(drain_errors, s);
    return s;
}

std::vector<std::string> sandbox_args(const std::string& program, const std::string& frame_path,
                                      const std::string& module_path, const std::string& assets_dir,
                                      const std::string& store_path) {
    std::vector<std::string> args = {program, "-frame", frame_path, "-module", module_path};
    if (!assets_dir.empty()) args.insert(args.end(), {"-assets", assets_dir});
    if (!store_path.empty()) args.insert(args.end(), {"-store", store_path});
    return args;
}

bool sandbox_write(sandbox* s, const void* bytes, size_t count) {
    // The output reader's hook may send too: one writer at a time keeps records whole.
    std::lock_guard<std::mutex> hold(s->write_lock);
    const uint8_t* p = (const uint8_t*)bytes;
    while (count > 0) {
        if (s->in_fd < 0) return false;
        ssize_t wrote = write(s->in_fd, p, count);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        p += wrote;
        count -= (size_t)wrote;
    }
    return true;
}

bool sandbox_send(sandbox* s, uint8_t type, uint8_t sub, uint16_t len, int16_t a, int16_t b,
                  const void* payload, size_t count) {
    std::vector<uint8_t> bytes(RECORD_HEADER_BYTES + count);
    header_pack(record_header{type, sub, len, a, b}, bytes.data());
    if (count) memcpy(bytes.data() + RECORD_HEADER_BYTES, payload, count);
    return sandbox_write(s, bytes.data(), bytes.size());
}

bool sandbox_send_data(sandbox* s, const std::string& data) {
    return sandbox_send(s, IN_DATA, 0, (uint16_t)data.size(), 0, 0, data.data(), data.size());
}

void sandbox_close_input(sandbox* s) {
    std::lock_guard<std::mutex> hold(s->write_lock);
    if (s->in_fd >= 0) close(s->in_fd);
    s->in_fd = -1;
}

void sandbox_close_output(sandbox* s) {
    // The reader thread closes the pipe itself: a descriptor closed under a
    // blocked read would keep the pipe open until that read returned.
    char wake = 1;
    if (write(s->wake_fd[1], &wake, 1) < 0) return;
    std::unique_lock<std::mutex> hold(s->lock);
    s->changed.wait(hold, [s] { return s->out_ended; });
}

bool sandbox_next_record(sandbox* s, out_record* out, int timeout_ms) {
    auto until = deadline_after(timeout_ms);
    std::unique_lock<std::mutex> hold(s->lock);
    while (s->records.empty()) {
        if (s->out_ended) return false;
        if (s->changed.wait_until(hold, until) == std::cv_status::timeout && s->records.empty()) return false;
    }
    *out = std::move(s->records.front());
    s->records.pop_front();
    return true;
}

bool sandbox_next_of_type(sandbox* s, uint8_t type, out_record* out, int timeout_ms) {
    auto until = deadline_after(timeout_ms);
    for (;;) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_type::now()).count();
        if (left < 0) left = 0;
        if (!sandbox_next_record(s, out, left)) return false;
        if (out->header.type == type) return true;
    }
}

bool sandbox_wait_log(sandbox* s, const std::string& text, int timeout_ms) {
    auto until = deadline_after(timeout_ms);
    out_record r;
    for (;;) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_type::now()).count();
        if (!sandbox_next_of_type(s, OUT_LOG, &r, left < 0 ? 0 : left)) return false;
        if (r.text() == text) return true;
    }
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
    return s->err_text;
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
    close(s->wake_fd[0]);
    close(s->wake_fd[1]);
    delete s;
}

// ---- a front end's loop ---------------------------------------------------------------

bool sandbox_poll(sandbox* s, out_record* out) {
    std::lock_guard<std::mutex> hold(s->lock);
    if (s->records.empty()) return false;
    *out = std::move(s->records.front());
    s->records.pop_front();
    return true;
}

size_t sandbox_poll_all(sandbox* s, std::vector<out_record>* out, size_t max) {
    std::lock_guard<std::mutex> hold(s->lock);
    size_t n = s->records.size();
    if (max && n > max) n = max;
    for (size_t i = 0; i < n; i++) {
        out->push_back(std::move(s->records.front()));
        s->records.pop_front();
    }
    return n;
}

output_counts sandbox_counts(sandbox* s) {
    std::lock_guard<std::mutex> hold(s->lock);
    return s->counts;
}

bool sandbox_output_done(sandbox* s) {
    std::lock_guard<std::mutex> hold(s->lock);
    return s->out_ended && s->records.empty();
}
