// tests/unit/digest_test.cpp: the module cache's hashes. SHA-256 against the
// published test vectors, fed whole and in pieces, and the processor's SHA
// instructions against the portable rounds on every length around the block
// edges; the checksum sees every byte of its input, at every length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digest.h"

// The sandbox's own names, as its tests and benchmarks use them.
using namespace mallowbox;

namespace {

std::string hex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) out += digits[bytes[i] >> 4], out += digits[bytes[i] & 15];
    return out;
}

// SHA-256 of `data`, added `piece` bytes at a time (0: all at once).
std::string sha256_of(const std::string& data, size_t piece = 0, bool portable = false) {
    sha256_state s;
    sha256_begin(&s);
    s.portable = portable;
    if (piece == 0) piece = data.size() ? data.size() : 1;
    for (size_t at = 0; at < data.size(); at += piece)
        sha256_add(&s, data.data() + at, std::min(piece, data.size() - at));
    uint8_t out[32];
    sha256_end(&s, out);
    return hex(out, 32);
}

std::string pattern(size_t n) {
    std::string data(n, '\0');
    uint32_t x = 0x12345678;
    for (char& c : data) x = x * 1103515245 + 12345, c = (char)(x >> 24);
    return data;
}

}  // namespace

TEST(Digest, Sha256KeepsThePublishedVectors) {
    struct {
        std::string data;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (auto& c : cases)
        for (size_t piece : {0, 1, 3, 63, 64, 65, 1000})
            for (bool portable : {false, true})
                EXPECT_EQ(sha256_of(c.data, piece, portable), c.digest)
                    << c.data.size() << " bytes in pieces of " << piece << (portable ? ", portable" : "");
}

TEST(Digest, BothSha256RoundsAgreeOnEveryLengthAroundTheBlocks) {
    // The two ways meet in the same state: any length, any way of cutting it up.
    const std::string data = pattern(4 * 64 + 9);
    for (size_t n = 0; n <= data.size(); n++) {
        std::string part = data.substr(0, n);
        EXPECT_EQ(sha256_of(part, 0, false), sha256_of(part, 0, true)) << n;
        EXPECT_EQ(sha256_of(part, 7, false), sha256_of(part, 0, true)) << n;
    }
}

TEST(Digest, TheChecksumSeesEveryByte) {
    // XXH64 of nothing, with seed 0: the rounds are XXH64's.
    EXPECT_EQ(checksum64(nullptr, 0), 0xEF46DB3751D8E999ull);
    // One flipped bit anywhere, at lengths through the four lanes, the 8-byte and
    // 4-byte steps and the single bytes of the tail, changes the sum; so does the length.
    std::string data = pattern(200);
    for (size_t n : {1, 3, 4, 7, 8, 12, 31, 32, 33, 39, 63, 64, 77, 200}) {
        std::vector<uint8_t> bytes(data.begin(), data.begin() + n);
        uint64_t sum = checksum64(bytes.data(), n);
        EXPECT_NE(checksum64(bytes.data(), n - 1), sum) << n;
        for (size_t at = 0; at < n; at++)
            for (int bit : {0, 7}) {
                bytes[at] ^= (uint8_t)(1 << bit);
                EXPECT_NE(checksum64(bytes.data(), n), sum) << n << " bytes, bit " << bit << " of byte " << at;
                bytes[at] ^= (uint8_t)(1 << bit);
            }
    }
}
