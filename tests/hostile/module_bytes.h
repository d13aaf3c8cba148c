// tests/hostile/module_bytes.h: WebAssembly modules written byte by byte for the
// hostile tests: the encodings they are made of, and modules that make the
// engine spend memory or time compiling them.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <string>

inline std::string leb(uint64_t v) {
    std::string out;
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        out += (char)(v ? b | 0x80 : b);
    } while (v);
    return out;
}

inline std::string signed_leb(int64_t v) {
    std::string out;
    for (;;) {
        uint8_t b = v & 0x7F;
        v >>= 7;
        if ((v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40))) return out + (char)b;
        out += (char)(b | 0x80);
    }
}

inline std::string section(uint8_t id, const std::string& body) {
    return std::string(1, (char)id) + leb(body.size()) + body;
}

// A module of functions of type (i32) -> (), as the bodies say.
inline std::string module_of_bodies(int count, const std::string& body) {
    std::string code = leb((uint64_t)count);
    for (int i = 0; i < count; i++) code += leb(body.size()) + body;
    return std::string("\0asm\x01\0\0\0", 8) + section(1, std::string("\x01\x60\x01\x7f\x00", 5)) +
           section(3, leb((uint64_t)count) + std::string((size_t)count, '\0')) + section(10, code);
}

// A module of `count` functions of type (i32) -> (), each the same body of one
// `instruction` repeated (no locals), 16 MiB at most and each function within
// the engine's limit on a function's size: what the engine spends compiling it
// grows with its instructions, not with its size on disk.
inline std::string module_of(int count, const std::string& instruction) {
    const size_t per_function = std::min((16u << 20) / (size_t)count - 16, (size_t)7600000);
    std::string body = std::string(1, '\0');
    while (body.size() + instruction.size() + 1 <= per_function) body += instruction;
    body += '\x0b';
    return module_of_bodies(count, body);
}

// One function that keeps `values` values live across `branches` conditional
// calls: the engine's register allocator spends time in their product, within
// a little memory (40,000 of each, 620 kB, take half a minute on a fast core).
inline std::string slow_to_compile(int values, int branches) {
    std::string body = std::string(1, '\0');
    for (int i = 0; i < values; i++) body += std::string("\x20\x00\x41", 3) + signed_leb(i + 1) + '\x6a';
    for (int i = 0; i < branches; i++) body += std::string("\x20\x00\x04\x40\x20\x00\x10\x00\x0b", 9);
    body += std::string((size_t)values - 1, '\x6a') + std::string("\x1a\x0b", 2);
    return module_of_bodies(1, body);
}
