// tests/support/probe.cpp: driving the probe guest from a test.
#include "probe.h"

#include <stdio.h>
#include <stdlib.h>

// Packs commands for the probe guest into bytes, sends them as data and reads the answers from its
// log lines. begin comes first: it starts the guest, waits for its ready line and fills in
// scratch, memory and hold. call, poke and memory_size go through command, which looks for a line
// with a given prefix; peek has no prefix to look for and takes the next log line.
std::string le32(int32_t v) {
    uint32_t u = (uint32_t)v;
    return std::string{(char)(u & 0xFF), (char)((u >> 8) & 0xFF), (char)((u >> 16) & 0xFF), (char)(u >> 24)};
}

std::string le32_words(const std::vector<uint32_t>& words) {
    std::string out;
    for (uint32_t w : words) out += le32((int32_t)w);
    return out;
}

int32_t from_le32(const std::string& s, size_t at) {
    // Read as unsigned, since a signed byte from 0x80 up would spread its sign over the higher
    // bytes. The caller ensures that four bytes exist from `at`.
    const unsigned char* p = (const unsigned char*)s.data() + at;
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

std::string probe_command(int op, const std::vector<int32_t>& args, const std::string& blob) {
    std::string bytes(PROBE_HEADER_BYTES, '\0');
    bytes[0] = (char)op;
    // Argument i lies at byte 4 + 4 * i, the third at 12. Missing ones stay zero, and those after
    // the eighth are dropped.
    for (size_t i = 0; i < args.size() && i < 8; i++) bytes.replace(4 + 4 * i, 4, le32(args[i]));
    return bytes + blob;
}

bool probe::begin(const std::vector<std::string>& extra, uint32_t cap_w, uint32_t cap_h,
                  const spawn_options& base) {
    if (!start(guest, extra, cap_w, cap_h, base)) return false;
    if (next_log(10000) != "probe ready") return false;
    std::optional<std::string> info = command(PROBE_INFO, {}, "", "scratch=");
    if (!info) return false;
    return sscanf(info->c_str(), "scratch=%u memory=%u hold=%u", &scratch, &memory, &hold) == 3;
}

std::optional<std::string> probe::command(int op, const std::vector<int32_t>& args, const std::string& blob,
                                          const std::string& answer, int timeout_ms) {
    seen.clear();
    if (!sandbox_send_data(s, probe_command(op, args, blob))) return std::nullopt;
    if (step_commands) sandbox_send(s, IN_STEP, 0, 0, 0, 0);
    out_record r;
    // The timeout holds for each record, not for the whole wait, so other records arriving in
    // between prolong it. They are kept in `seen`.
    while (sandbox_next_record(s, &r, timeout_ms)) {
        if (r.header.type == OUT_LOG && r.text().compare(0, answer.size(), answer) == 0) return r.text();
        seen.push_back(r);
    }
    return std::nullopt;
}

std::optional<int32_t> probe::call(int fn, const std::vector<int32_t>& args, int timeout_ms) {
    // The function number takes the first of the eight argument places, which leaves seven for
    // `args`.
    std::vector<int32_t> all = {fn};
    all.insert(all.end(), args.begin(), args.end());
    std::optional<std::string> line = command(PROBE_CALL, all, "", "r=", timeout_ms);
    if (!line) return std::nullopt;
    return (int32_t)strtol(line->c_str() + 2, nullptr, 10);
}

bool probe::poke(uint32_t address, const std::string& bytes) {
    return command(PROBE_POKE, {(int32_t)address}, bytes, "poked").has_value();
}

std::optional<std::string> probe::peek(uint32_t address, uint32_t count) {
    seen.clear();
    if (!sandbox_send_data(s, probe_command(PROBE_PEEK, {(int32_t)address, (int32_t)count}))) return std::nullopt;
    if (step_commands) sandbox_send(s, IN_STEP, 0, 0, 0, 0);
    out_record r;
    if (!sandbox_next_of_type(s, OUT_LOG, &r, 5000)) return std::nullopt;
    return r.text();
}

uint32_t probe::memory_size() {
    std::optional<std::string> info = command(PROBE_INFO, {}, "", "scratch=");
    // Without an answer the sizes keep their last values, and the old memory size is returned.
    if (info) sscanf(info->c_str(), "scratch=%u memory=%u hold=%u", &scratch, &memory, &hold);
    return memory;
}
