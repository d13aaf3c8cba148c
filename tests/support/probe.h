// tests/support/probe.h: driving the probe guest (tests/guests/probe.c) from a test.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "probe_protocol.h"

// One probe command as the bytes of an IN_DATA payload.
std::string probe_command(int op, const std::vector<int32_t>& args = {}, const std::string& blob = "");

// A sandbox running the probe guest.
struct probe : running {
    uint32_t scratch = 0;  // a 1 MiB area of the probe's own
    uint32_t memory = 0;   // the memory's size in bytes when asked
    uint32_t hold = 0;     // the word that PROBE_THREAD_WAIT threads watch
    std::string guest = "probe";  // the probe guest begin starts (guests/<guest>.wasm)
    std::vector<out_record> seen;  // records that came before the last answer
    bool step_commands = false;    // send IN_STEP after each command (a parent-clocked sandbox)

    // Starts the probe and waits for it to say it is ready; reads its addresses.
    bool begin(const std::vector<std::string>& extra = {}, uint32_t cap_w = 64, uint32_t cap_h = 64,
               const spawn_options& base = {});

    // Sends a command and waits for a log line starting with `answer`; the
    // records before it land in `seen`. The whole line, or nullopt on timeout.
    std::optional<std::string> command(int op, const std::vector<int32_t>& args, const std::string& blob,
                                       const std::string& answer, int timeout_ms = 5000);

    // Calls host function `fn`; its result, or nullopt when no answer came
    // (the call trapped, or the process ended).
    std::optional<int32_t> call(int fn, const std::vector<int32_t>& args = {}, int timeout_ms = 5000);

    // Copies bytes into the probe's memory at `address`.
    bool poke(uint32_t address, const std::string& bytes);

    // The `count` bytes at `address` (through a log line), or nullopt.
    std::optional<std::string> peek(uint32_t address, uint32_t count);

    // Asks for the memory size again (after a grow).
    uint32_t memory_size();
};

// Little-endian helpers for blobs.
std::string le32(int32_t v);
std::string le32_words(const std::vector<uint32_t>& words);  // each as le32, in order
int32_t from_le32(const std::string& s, size_t at = 0);
