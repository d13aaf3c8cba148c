// tools/stop_signal.cpp: the handlers behind stop_requested (stop_signal.h).
#include "stop_signal.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> g_stop_signal{0};   // the first signal, written by the handler
std::atomic<pid_t> g_child{-1};      // the sandbox to kill on a second signal

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the handler touches only lock-free atomics");

void on_signal(int sig) {
    int first = 0;
    if (g_stop_signal.compare_exchange_strong(first, sig)) return;
    // A second signal: end now, as the default action would, the sandbox first.
    pid_t child = g_child.load();
    if (child > 0) kill(child, SIGKILL);
    signal(sig, SIG_DFL);
    raise(sig);
}

void handle(int sig) {
    struct sigaction a;
    memset(&a, 0, sizeof a);
    a.sa_handler = on_signal;
    sigemptyset(&a.sa_mask);
    a.sa_flags = SA_RESTART;
    sigaction(sig, &a, nullptr);
}

}  // namespace

void stop_signals_install() {
    handle(SIGINT);
    handle(SIGTERM);
}

int stop_requested() {
    return g_stop_signal.load();
}

void stop_signals_child(pid_t pid) {
    g_child = pid;
}

void stop_signals_spawning() {
    // An ignored signal stays ignored across exec; a handled one would not.
    signal(SIGINT, SIG_IGN);
}

void stop_signals_spawned() {
    handle(SIGINT);
}
