// sandbox/watch.cpp: the watcher. The main thread runs guest code that may never
// return (an endless loop, a wait on guest memory that nothing wakes), and then
// nothing it owns acts on the parent's word. The watcher, a thread of its own,
// ends the process when a guest call on the main thread has not returned within
// END_GRACE_NS of IN_QUIT or the end of input, and, with -watchdog MS, when one
// runs longer than MS. Guest code is not interrupted: the engine's epochs reach
// neither a guest waiting on memory nor one inside a host call, and an end from
// outside the call covers them all at no cost to the guest's loops.
#include <pthread.h>
#include <stdio.h>
#include <time.h>

#include <atomic>

#include "watch.h"
#include "exit.h"
#include "startup.h"

namespace mallowbox {

// The main thread's guest call of the moment: when it began (monotonic ns; 0
// between calls) and its name. Written by the main thread, read by the watcher.
static std::atomic<int64_t> s_call_started{0};
static std::atomic<const char*> s_call_name{nullptr};
// When the parent first asked for the end (IN_QUIT read, or the end of input);
// 0 until then. Set once, by the reader of standard input.
static std::atomic<int64_t> s_end_asked{0};
static int64_t s_watchdog_ns;  // -watchdog in ns; 0: none. Set at start-up.

// The watcher's sleep; init_watch sets the condition's clock to CLOCK_MONOTONIC.
static pthread_mutex_t s_watch_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t s_watch_wake = PTHREAD_COND_INITIALIZER;

// How often the watcher looks again once the end has been asked and the main
// thread is between calls (it is then ending the process itself, or about to
// begin a call whose grace the watcher must time).
constexpr int64_t END_LOOK_NS = 20000000;

void watch_call_begins(const char* name) {
    s_call_name.store(name, std::memory_order_relaxed);
    s_call_started.store(monotonic_ns(), std::memory_order_release);
}

void watch_call_ends() {
    s_call_started.store(0, std::memory_order_relaxed);
}

void end_asked() {
    int64_t none = 0;
    if (!s_end_asked.compare_exchange_strong(none, monotonic_ns())) return;
    pthread_mutex_lock(&s_watch_lock);
    pthread_cond_signal(&s_watch_wake);
    pthread_mutex_unlock(&s_watch_lock);
}

bool end_overdue(int64_t started, int64_t now) {
    int64_t asked = s_end_asked.load();
    return asked != 0 && now - (started > asked ? started : asked) >= END_GRACE_NS;
}

static void* watcher(void*) {
    pthread_mutex_lock(&s_watch_lock);
    for (;;) {
        int64_t started = s_call_started.load(std::memory_order_acquire);
        const char* name = s_call_name.load(std::memory_order_relaxed);
        int64_t now = monotonic_ns();
        int64_t wake = 0;  // 0: until signalled
        if (s_watchdog_ns) {
            if (started && now - started >= s_watchdog_ns) {
                // Read again: a call that has just ended is no longer ours to judge.
                if (s_call_started.load() == started) {
                    fprintf(stderr, "mallowbox: %s ran for more than %lld ms\n", name,
                            (long long)(s_watchdog_ns / 1000000));
                    end_process(1);
                }
                continue;
            }
            wake = (started ? started : now) + s_watchdog_ns;
        }
        if (s_end_asked.load()) {
            if (started && end_overdue(started, now) && s_call_started.load() == started) {
                // Said, so that a front end can tell a game that hung from one that ended.
                fprintf(stderr, "mallowbox: %s has not returned for %.1f s; ending as the parent asked\n", name,
                        (double)(now - started) / 1e9);
                end_process(0);
            }
            int64_t asked = s_end_asked.load();
            int64_t due = started ? (started > asked ? started : asked) + END_GRACE_NS : now + END_LOOK_NS;
            if (!wake || due < wake) wake = due;
        }
        if (wake) {
            struct timespec until = {(time_t)(wake / 1000000000), (long)(wake % 1000000000)};
            pthread_cond_timedwait(&s_watch_wake, &s_watch_lock, &until);
        } else {
            pthread_cond_wait(&s_watch_wake, &s_watch_lock);
        }
    }
    return nullptr;
}

void init_watch(int32_t watchdog_ms) {
    s_watchdog_ns = (int64_t)watchdog_ms * 1000000;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&s_watch_wake, &attr);
    pthread_condattr_destroy(&attr);
}

bool start_watch() {
    pthread_attr_t thread_attr;
    pthread_attr_init(&thread_attr);
    pthread_attr_setdetachstate(&thread_attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&thread_attr, 256 * 1024);
    pthread_t thread;
    bool started = pthread_create(&thread, &thread_attr, watcher, nullptr) == 0;
    pthread_attr_destroy(&thread_attr);
    return started;
}

}  // namespace mallowbox
