// tests/unit/output_test.cpp: write_record_full against the record table: every
// output record goes out with the payload the table gives it, and a record whose
// payload the table does not give it (the parent would read those bytes as
// headers) never reaches the stream. Standard output and error are pipes here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "records.h"
#include "standard_output.h"

// The sandbox's own names, as its tests and benchmarks use them.
using namespace mallowbox;

namespace {

// Puts pipes in place of descriptors 1 and 2, so that a test can call write_record_full and
// compare the exact bytes that reached each stream. The fixture keeps duplicates of the real
// descriptors and puts them back at the end. In between, drain empties the output pipe after each
// record, so that the bytes of one case can't be taken for those of the next. One test walks the
// record table for what has to go out; the other gives sizes and types that are refused, and
// expects one line on the error pipe.
struct output_fixture : ::testing::Test {
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    int saved_stdout = -1, saved_stderr = -1;

    void SetUp() override {
        // Non-blocking, because this process keeps the write ends open: a blocking read of an
        // emptied pipe would wait forever instead of ending drain's loop.
        ASSERT_EQ(pipe2(out_pipe, O_NONBLOCK), 0);
        ASSERT_EQ(pipe2(err_pipe, O_NONBLOCK), 0);
        saved_stdout = dup(1);
        saved_stderr = dup(2);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
    }
    void TearDown() override {
        dup2(saved_stdout, 1);
        dup2(saved_stderr, 2);
        close(saved_stdout);
        close(saved_stderr);
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    }
    static std::string drain(int fd) {
        std::string got;
        char buffer[65536];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, (size_t)n);
        return got;
    }
};

}  // namespace

TEST_F(output_fixture, EveryOutputRecordGoesOutWithTheTablesPayload) {
    for (const record_kind& k : RECORD_KINDS) {
        if (k.direction != RECORD_OUT) continue;
        // A small len that isn't zero tells the payload rules apart: 3 means 3 bytes for OUT_LOG
        // but 3 * 4 = 12 for OUT_AUDIO.
        record_header h{k.type, 1, 3, -2, 7};
        std::vector<uint8_t> payload(output_payload_bytes(h));
        for (size_t i = 0; i < payload.size(); i++) payload[i] = (uint8_t)(i * 7 + 1);
        ASSERT_TRUE(write_record_full(h.type, h.sub, h.len, h.a, h.b, payload.data(), payload.size())) << k.name;
        std::string want(RECORD_HEADER_BYTES, '\0');
        header_pack(h, (uint8_t*)&want[0]);
        want.append(payload.begin(), payload.end());
        EXPECT_EQ(drain(out_pipe[0]), want) << k.name;
    }
    EXPECT_EQ(drain(err_pipe[0]), "");
}

TEST_F(output_fixture, APayloadTheTableDoesNotGiveNeverGoesOut) {
    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The size is compared before the type is judged: type 200 with 3 bytes is reported as 3
    // against 0, and only with 0 against 0 does the line name the unknown type.
    struct {
        const char* what;
        uint8_t type;
        uint16_t len;
        size_t count;
        const char* line;
    } cases[] = {
        {"a payload on a record without one", OUT_TICK, 0, 4,
         "mallowbox: output record 3: 4 payload bytes where the record table gives 0\n"},
        {"fewer bytes than len", OUT_LOG, 5, 4,
         "mallowbox: output record 4: 4 payload bytes where the record table gives 5\n"},
        {"audio frames counted as bytes", OUT_AUDIO, 2, 2,
         "mallowbox: output record 2: 2 payload bytes where the record table gives 8\n"},
        {"a type the table does not have", 200, 3, 3,
         "mallowbox: output record 200: 3 payload bytes where the record table gives 0\n"},
        {"a type the table does not have, without a payload", 200, 0, 0,
         "mallowbox: output record 200: a type the record table does not have\n"},
        {"an input type, as if it went out", IN_STEP, 0, 0,
         "mallowbox: output record 15: a type the record table does not have\n"},
    };
    for (auto& c : cases) {
        EXPECT_FALSE(write_record_full(c.type, 0, c.len, 0, 0, bytes, c.count)) << c.what;
        // Empty means that not even the 8 header bytes went out before the refusal.
        EXPECT_EQ(drain(out_pipe[0]), "") << c.what;
        EXPECT_EQ(drain(err_pipe[0]), c.line) << c.what;
    }
}
