// tests/hostile/probe_calls.h: calls through a probe guest whose outcome a hostile
// test judges: the result or the trap, the records the call caused (each checked
// against the protocol), and the reports on standard error.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "probe.h"
#include "stream_check.h"

// What one call through the probe came to.
struct outcome {
    std::optional<int32_t> result;     // nullopt: the call trapped
    std::vector<out_record> records;   // other records it caused
};

// Calls host function `fn` and then a harmless marker command; the records in
// between belong to the call. Faster than waiting for a timeout on a trap.
inline outcome call_and_mark(probe& p, int fn, const std::vector<int32_t>& args) {
    outcome o;
    std::vector<int32_t> all = {fn};
    all.insert(all.end(), args.begin(), args.end());
    sandbox_send_data(p.s, probe_command(PROBE_CALL, all));
    sandbox_send_data(p.s, probe_command(PROBE_INFO));
    out_record r;
    while (sandbox_next_record(p.s, &r, 5000)) {
        std::string problem = record_problem(r);
        EXPECT_EQ(problem, "");
        if (r.header.type == OUT_LOG && r.text().rfind("scratch=", 0) == 0) return o;
        if (r.header.type == OUT_LOG && r.text().rfind("r=", 0) == 0 && !o.result)
            o.result = (int32_t)strtol(r.text().c_str() + 2, nullptr, 10);
        else
            o.records.push_back(r);
    }
    ADD_FAILURE() << "no marker came back";
    return o;
}

// How often `needle` occurs in `text`.
inline int occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

// How many reports stderr holds.
inline int reports(const std::string& err) {
    return (int)stderr_reports(err).size();
}

// How many reports stderr says were left out ("mallowbox: N more reports left
// out"), and in how many such lines (in *lines when given).
inline int left_out_reports(const std::string& err, int* lines = nullptr) {
    int total = 0, count = 0;
    for (const std::string& report : stderr_reports(err)) {
        unsigned long n = 0;
        if (sscanf(report.c_str(), "mallowbox: %lu more report", &n) == 1) {
            total += (int)n;
            count++;
        }
    }
    if (lines) *lines = count;
    return total;
}

// Waits until stderr holds `needle` `count` times.
inline bool wait_occurrences(sandbox* s, const std::string& needle, int count, int timeout_ms = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
        if (occurrences(sandbox_stderr(s), needle) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Waits until stderr holds `count` reports.
inline bool wait_reports(sandbox* s, int count, int timeout_ms = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
        if (reports(sandbox_stderr(s)) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The last report on standard error, with its continuation lines.
inline std::string last_report(const std::string& text) {
    std::vector<std::string> all = stderr_reports(text);
    return all.empty() ? "" : all.back();
}


// Checks that the `traps`-th trap of a run has reached standard error as the
// report of the probe's ollix_on_data, and that it holds `trap`.
inline void expect_trap_report(probe& p, int traps, const char* what, const char* trap) {
    EXPECT_TRUE(wait_occurrences(p.s, "mallowbox: ollix_on_data: ", traps)) << what;
    std::string report = last_report(sandbox_stderr(p.s));
    EXPECT_EQ(report.rfind("mallowbox: ollix_on_data: ", 0), 0u) << what << ": " << report;
    EXPECT_NE(report.find(trap), std::string::npos) << what << ": " << report;
}

// The trap reports on standard error, `err`: exactly `traps` of them, and each
// case of `cases` with a trap found in order among them.
template <typename Cases>
void expect_trap_reports_in_order(const std::string& err, const Cases& cases, int traps) {
    EXPECT_EQ(reports(err), traps) << err;
    size_t at = 0;
    for (const auto& c : cases) {
        if (!c.trap) continue;
        size_t found = err.find(c.trap, at);
        EXPECT_NE(found, std::string::npos) << c.what;
        if (found != std::string::npos) at = found;
    }
}
