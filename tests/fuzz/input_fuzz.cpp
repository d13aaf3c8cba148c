// tests/fuzz/input_fuzz.cpp: libFuzzer target for the input side. The fuzz bytes
// are written, record by record, into a pipe that stands in for standard input,
// and the real readers read, queue and merge them: the main loop's wait
// (wait_for_event) for most records, the real input_thread for the records of a
// pass that runs long, with the hand-overs between them; after every record the
// event list, g_pending and the allowances are checked against a model.
//
// Input layout: byte 0 picks when the stand-in main loop takes the list (after
// record k when bit k % 8 is set); byte 1 picks which of the first 8 records
// come during a long pass (bit k), read by the input thread; the rest is the
// stream exactly as a parent would write it, cut anywhere.
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "standard_input.h"
#include "startup.h"

// The sandbox's own names, as its tests and benchmarks use them.
using namespace mallowbox;

namespace {

// One record of the model, as the main loop should find it.
struct model_record {
    record_header header;
    std::vector<uint8_t> payload;  // IN_DATA only
};

// The model's own merge rules, written from the protocol's table rather than
// from merge_record.
bool model_merge(record_header* tail, const record_header& in) {
    if (tail->type != in.type) return false;
    if (in.type == IN_DELTA) {
        long sa = (long)tail->a + in.a, sb = (long)tail->b + in.b;
        if (sa < -32768 || sa > 32767 || sb < -32768 || sb > 32767) return false;
        tail->a = (int16_t)sa;
        tail->b = (int16_t)sb;
        return true;
    }
    if (in.type == IN_KEYED_VALUE && tail->len == in.len && tail->b == in.b) {
        tail->a = in.a;
        return true;
    }
    if (in.type == IN_KEYED_PAIR && tail->len == in.len && tail->sub == in.sub) {
        tail->a = in.a;
        tail->b = in.b;
        return true;
    }
    return false;
}

void die(const char* what) {
    fprintf(stderr, "input_fuzz: invariant broken: %s\n", what);
    abort();
}

bool same_header(const record_header& x, const record_header& y) {
    return x.type == y.type && x.sub == y.sub && x.len == y.len && x.a == y.a && x.b == y.b;
}

bool s_ready;

// The sandbox's start-up as far as its process state (the queue and its
// event), then what the main loop makes before its first wait.
void init_once() {
    if (s_ready) return;
    sandbox_config config = {};
    config.stage = START_STATE;
    if (!sandbox_init(&config)) die("sandbox_init");
    if (!start_input()) die("start_input");
    s_ready = true;
}

// The main loop's wait as it reads for `us` microseconds at most; true when a
// record it queued set the flag.
bool main_reads(int64_t us) {
    return wait_for_event(monotonic_ns() + us * 1000);
}

// Waits for the input thread's event_signal, as the unpaced main loop does.
void wait_signal() {
    pthread_mutex_lock(&g_queue_event->mutex);
    while (!g_queue_event->flag) pthread_cond_wait(&g_queue_event->cond, &g_queue_event->mutex);
    g_queue_event->flag = 0;
    pthread_mutex_unlock(&g_queue_event->mutex);
}

// Compares the live list with the model's pending records.
void check_list(const std::vector<model_record>& pending) {
    pthread_mutex_lock(&g_queue_lock);
    size_t n = 0;
    const queued_record* last = nullptr;
    for (const queued_record* node = g_queue_head; node; node = node->next, n++) {
        if (n >= pending.size()) die("a record was invented");
        const model_record& want = pending[n];
        if (!same_header(node->header, want.header)) die("a record differs from the model");
        if (node->header.type == IN_DATA) {
            if (!node->payload) die("an IN_DATA node without its payload");
            if (!want.payload.empty() && memcmp(node->payload, want.payload.data(), want.payload.size()) != 0)
                die("an IN_DATA payload differs");
        } else if (node->payload) {
            die("a payload on a record that carries none");
        }
        last = node;
    }
    if (n != pending.size()) die("a record was lost");
    if (last != g_queue_tail) die("the tail is not the last node");
    pthread_mutex_unlock(&g_queue_lock);
    if (g_pending.load() != (int32_t)n) die("g_pending does not count the list");
}

// Takes the whole list as the main loop does, counting g_pending down per node.
void take_list(std::vector<model_record>* pending) {
    queued_record* node = take_queue();
    while (node) {
        queued_record* next = node->next;
        g_pending.fetch_sub(1);
        free(node->payload);
        free(node);
        node = next;
    }
    pending->clear();
}

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    init_once();
    uint8_t takes = data[0], long_passes = data[1];
    const uint8_t* stream = data + 2;
    size_t stream_bytes = size - 2;

    for (queued_record* node = take_queue(); node;) {
        queued_record* next = node->next;
        free(node->payload);
        free(node);
        node = next;
    }
    g_pending.store(0);
    g_eof.store(0);
    g_audio_room.store(0);
    g_send_room.store(0);
    g_queue_event->flag = 0;

    int fds[2];
    if (pipe(fds) != 0) abort();
    // Descriptor 0 stays open between runs, so the pipe never lands on it.
    if (dup2(fds[0], 0) < 0) abort();
    close(fds[0]);
    pthread_t reader;
    if (pthread_create(&reader, nullptr, input_thread, nullptr) != 0) abort();

    std::vector<model_record> pending;
    int32_t audio_room = 0, send_room = 0;
    size_t at = 0, records = 0;
    while (stream_bytes - at >= RECORD_HEADER_BYTES) {
        record_header h = header_unpack(stream + at);
        size_t whole = RECORD_HEADER_BYTES + (h.type == IN_DATA ? h.len : 0);
        if (stream_bytes - at < whole) break;  // the cut record: dropped at the end
        // During a long pass the main loop lets go of standard input and the
        // input thread takes it after a millisecond; the next wait asks it back.
        bool long_pass = records < 8 && (long_passes & (1u << records));
        if (long_pass) {
            input_pass_begins();
            usleep(1500);
        }
        // Header and payload go in two writes, so the reader also sees a record
        // arrive in pieces; the main loop reads between them.
        if (!write_all(fds[1], stream + at, RECORD_HEADER_BYTES)) die("the pipe refused a write");
        if (!long_pass && whole > RECORD_HEADER_BYTES && main_reads(50)) die("half a record woke the loop");
        if (!write_all(fds[1], stream + at + RECORD_HEADER_BYTES, whole - RECORD_HEADER_BYTES))
            die("the pipe refused a write");
        if (h.type == IN_AUDIO_ROOM) {
            audio_room = h.len;
        } else if (h.type == IN_SEND_ROOM) {
            send_room = (int32_t)h.len * 64;
        } else {
            // Grants wake nobody; every other record ends with one wake-up, so
            // after it the reader has handled the grants before it too.
            if (pending.empty() || !model_merge(&pending.back().header, h)) {
                model_record r;
                r.header = h;
                if (h.type == IN_DATA) r.payload.assign(stream + at + 8, stream + at + whole);
                pending.push_back(std::move(r));
            }
            if (long_pass)
                wait_signal();
            else
                while (!main_reads(1000000)) {
                }
            check_list(pending);
            if (g_audio_room.load() != audio_room || g_send_room.load() != send_room)
                die("an allowance is not the last grant");
            if (takes & (1u << (records % 8))) take_list(&pending);
        }
        if (long_pass) input_pass_ends();
        at += whole;
        records++;
    }
    // The rest, a record cut short or nothing, then the end of input, which the
    // main loop's wait reads when standard input is its (it may still be the
    // input thread's after a long pass).
    if (!write_all(fds[1], stream + at, stream_bytes - at)) die("the pipe refused a write");
    close(fds[1]);
    bool woken = false;
    while (!g_eof.load()) woken = main_reads(1000);
    pthread_join(reader, nullptr);
    if (g_eof.load() != 1) die("g_eof not set at the end of input");
    pthread_mutex_lock(&g_queue_event->mutex);
    woken = woken || g_queue_event->flag != 0;  // a wake-up the loop's wait took, or one still waiting
    pthread_mutex_unlock(&g_queue_event->mutex);
    if (!woken) die("the end of input woke nobody");
    check_list(pending);
    if (g_audio_room.load() != audio_room || g_send_room.load() != send_room)
        die("an allowance is not the last grant");
    take_list(&pending);
    return 0;
}
