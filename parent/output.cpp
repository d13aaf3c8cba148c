// parent/output.cpp: the sandbox's standard output on the parent's side: the reader
// role that waiting callers and the output thread hand between them, decoding and
// queueing records, the waiting calls, and the polling calls of a front end's loop.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "output.h"
#include "parent.h"

// One read takes up to this much: the sandbox's pipe may hold a MiB.
constexpr size_t READ_BYTES = 256 * 1024;

// What woke the output thread, in its epoll set.
enum { WATCH_WAKE, WATCH_STREAM };

// ---- the reader role ------------------------------------------------------------------

// Turns the output thread's watch of the stream on or off. Off parks the thread
// without waking it: a record that comes then wakes only the caller that waits
// for it. (A timer that took the stream back a while after the last caller left
// would be armed on every round trip, and arming one after an idle pause costs
// more than the rest of the round trip's own work.) Caller holds s->lock.
static void watch_stream(sandbox* s, bool on) {
    if (on == s->stream_watched || s->out_fd < 0) return;
    struct epoll_event e = {};
    e.events = on ? (uint32_t)EPOLLIN : 0u;
    e.data.u32 = WATCH_STREAM;
    epoll_ctl(s->watch_fd, EPOLL_CTL_MOD, s->out_fd, &e);
    s->stream_watched = on;
}

// Decodes every whole record of s->partial followed by `bytes` into s->decoded and
// keeps what is left of an incomplete one in s->partial. Caller holds the role.
static void decode_records(sandbox* s, const uint8_t* bytes, size_t count) {
    const uint8_t* data = bytes;
    size_t size = count;
    if (!s->partial.empty()) {
        s->partial.insert(s->partial.end(), bytes, bytes + count);
        data = s->partial.data();
        size = s->partial.size();
    }
    size_t at = 0;
    while (size - at >= RECORD_HEADER_BYTES) {
        record_header h = header_unpack(data + at);
        size_t need = RECORD_HEADER_BYTES + output_payload_bytes(h);
        if (size - at < need) break;
        out_record r;
        r.header = h;
        r.payload.assign(data + at + RECORD_HEADER_BYTES, data + at + need);
        s->decoded.push_back(std::move(r));
        at += need;
    }
    if (data == bytes)
        s->partial.assign(bytes + at, bytes + size);
    else
        s->partial.erase(s->partial.begin(), s->partial.begin() + (long)at);
}

// Counts the decoded records, runs the hook on each in order and queues them by
// the queue's rules. Caller holds the role and s->lock, which is let go while the
// hook runs, so that it may send, poll or read the frame file.
static void deliver_records(sandbox* s, std::unique_lock<std::mutex>& hold) {
    uint64_t frames = s->counts.frames;  // before these records
    for (const out_record& r : s->decoded) {
        const record_header& h = r.header;
        s->counts.records++;
        s->counts.by_type[h.type]++;
        if (h.type == OUT_FRAME) {
            s->counts.frames++;
            s->counts.last_frame = h.len;
        }
        if (h.type == OUT_AUDIO) s->counts.audio_frames += h.len;
    }
    if (s->on_record) {
        hold.unlock();
        for (const out_record& r : s->decoded) {
            frames += r.header.type == OUT_FRAME;
            s->on_record(s, r, frames);
        }
        hold.lock();
    }
    for (out_record& r : s->decoded) {
        if (r.header.type == OUT_FRAME && !s->queue_frames) continue;
        if (s->queue_limit && s->records.size() >= s->queue_limit) {
            s->counts.dropped++;
            continue;
        }
        s->records.push_back(std::move(r));
    }
    s->decoded.clear();
}

// Closes our end of standard output and wakes the output thread to end. Caller
// holds s->lock, and the role or the certainty that nobody reads; nobody polls
// the descriptor then (the output thread's epoll set holds no reference to it),
// so the pipe closes at once.
static void end_stream(sandbox* s) {
    epoll_ctl(s->watch_fd, EPOLL_CTL_DEL, s->out_fd, nullptr);
    s->stream_watched = false;
    close(s->out_fd);
    s->out_fd = -1;
    s->out_ended = true;
    char wake = 1;
    if (write(s->wake_fd[1], &wake, 1) < 0) {
    }  // a full wake pipe already wakes the thread
    s->changed.notify_all();
}

// One turn in the reader role: waits for the stream until `until` (not at all once
// it has passed), reads what is there, decodes it, runs the hook and queues the
// records; or closes the stream when it ended or was asked to let go. Caller holds
// s->lock through `hold` and nobody holds the role; the lock is let go while the
// turn waits and reads.
static void reader_turn(sandbox* s, std::unique_lock<std::mutex>& hold, clock_type::time_point until) {
    s->reading = true;
    int fd = s->out_fd;
    hold.unlock();
    int64_t left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - clock_type::now()).count();
    if (left < 0) left = 0;
    struct timespec wait = {(time_t)(left / 1000000000), (long)(left % 1000000000)};
    // The wake pipe tells us to let go of the stream (sandbox_close_output).
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {s->wake_fd[0], POLLIN, 0}};
    int ready = ppoll(fds, 2, &wait, nullptr);
    bool stop = ready > 0 && fds[1].revents != 0;
    bool readable = ready > 0 && !stop && fds[0].revents != 0;
    ssize_t got = 0;
    if (readable) {
        if (s->read_buffer.empty()) s->read_buffer.resize(READ_BYTES);
        do got = read(fd, s->read_buffer.data(), s->read_buffer.size());
        while (got < 0 && errno == EINTR);
        if (got > 0) decode_records(s, s->read_buffer.data(), (size_t)got);
    }
    hold.lock();
    if (stop || (readable && got <= 0))
        end_stream(s);
    else if (!s->decoded.empty())
        deliver_records(s, hold);
    s->reading = false;
    s->changed.notify_all();  // records came, or the role is free for the next waiting caller
}

int output_watch_open(int wake_fd, int stream_fd) {
    int watch = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event wake = {}, stream = {};
    wake.events = stream.events = EPOLLIN;
    wake.data.u32 = WATCH_WAKE;
    stream.data.u32 = WATCH_STREAM;
    if (watch >= 0 && (epoll_ctl(watch, EPOLL_CTL_ADD, wake_fd, &wake) != 0 ||
                       epoll_ctl(watch, EPOLL_CTL_ADD, stream_fd, &stream) != 0)) {
        close(watch);
        return -1;
    }
    return watch;
}

void output_thread(sandbox* s) {
    std::unique_lock<std::mutex> hold(s->lock);
    while (!s->out_ended) {
        hold.unlock();
        struct epoll_event events[2];
        int n = epoll_wait(s->watch_fd, events, 2, -1);
        bool stop = false, readable = false;
        for (int i = 0; i < n; i++) {
            stop |= events[i].data.u32 == WATCH_WAKE;
            readable |= events[i].data.u32 == WATCH_STREAM;
        }
        hold.lock();
        if (s->out_ended) break;
        if (!stop && !readable) continue;
        if (!stop && s->waiters > 0) {
            // A caller came meanwhile, or the stream hung up under one (a hang-up is
            // reported even with the watch off): it reads.
            s->changed.wait(hold, [s] { return s->waiters == 0 || s->out_ended; });
            continue;
        }
        if (s->reading) {
            // Asked to let go while a caller reads: it closes the stream itself.
            s->changed.wait(hold, [s] { return !s->reading || s->out_ended; });
            continue;
        }
        reader_turn(s, hold, clock_type::now());
    }
}

// ---- waiting for a record ---------------------------------------------------------------

// What a waiting call takes: any record (type < 0), one of a type, or a log line.
struct record_match {
    int type;
    const std::string* text;  // null: any payload
};

static bool record_matches(const record_match& m, const out_record& r) {
    if (m.type >= 0 && r.header.type != m.type) return false;
    return !m.text ||
           (r.payload.size() == m.text->size() && memcmp(r.payload.data(), m.text->data(), r.payload.size()) == 0);
}

// Takes queued records until one matches (the others are dropped). While nothing
// is queued the caller takes the reader role itself, or waits for the one who has
// it. False when none matched in time or the stream ended.
static bool wait_for_record(sandbox* s, const record_match& m, out_record* out, int timeout_ms) {
    auto until = deadline_after(timeout_ms);
    std::unique_lock<std::mutex> hold(s->lock);
    bool waiting = false, found = false;
    for (bool tried = false;; tried = true) {
        while (!found && !s->records.empty()) {
            *out = std::move(s->records.front());
            s->records.pop_front();
            found = record_matches(m, *out);
        }
        if (found || s->out_ended || (tried && clock_type::now() >= until)) break;
        if (!waiting && s->waiters++ == 0) watch_stream(s, false);
        waiting = true;
        if (!s->reading)
            reader_turn(s, hold, until);
        else
            s->changed.wait_until(hold, until);
    }
    if (waiting && --s->waiters == 0) {
        watch_stream(s, true);
        s->changed.notify_all();  // an output thread waiting for the last caller to go
    }
    return found;
}

bool sandbox_next_record(sandbox* s, out_record* out, int timeout_ms) {
    return wait_for_record(s, record_match{-1, nullptr}, out, timeout_ms);
}

bool sandbox_next_of_type(sandbox* s, uint8_t type, out_record* out, int timeout_ms) {
    return wait_for_record(s, record_match{type, nullptr}, out, timeout_ms);
}

bool sandbox_wait_log(sandbox* s, const std::string& text, int timeout_ms) {
    out_record r;
    return wait_for_record(s, record_match{OUT_LOG, &text}, &r, timeout_ms);
}

void sandbox_close_output(sandbox* s) {
    std::unique_lock<std::mutex> hold(s->lock);
    if (s->out_ended) return;
    if (!s->reading) {
        end_stream(s);
        return;
    }
    // The reader closes it once its poll has returned: a descriptor closed under a
    // blocked poll or read keeps the pipe open until that call returns.
    char wake = 1;
    if (write(s->wake_fd[1], &wake, 1) < 0) return;
    s->changed.wait(hold, [s] { return s->out_ended; });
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
