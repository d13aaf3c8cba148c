// sandbox/standard_output.h: records on standard output (output.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace mallowbox {

// Enlarges the output pipe (1 MiB, as far as the parent's limits allow), learns
// its size and starts the drain thread behind the output ring. Without them every
// record is written by its own thread, as it comes, with plain writes.
void start_output();

// Writes one whole record to standard output, header then `count` payload bytes,
// never split by another thread's record and in the order the records came. A
// record that finds another being written is copied into the ring (it waits for
// room there as a full pipe would make it wait) and counts as written. False
// when it could not be written or the parent has gone (a write failed; the
// stream may then be cut inside a record), and when `count` is not the payload
// the record table (wire/record_types.h) gives the record: the parent would
// read such a payload as headers, so it is refused with a line on standard error.
bool write_record_full(uint8_t type, uint8_t sub, uint16_t len, int16_t a, int16_t b,
                       const void* payload, size_t count);

// From now on write_record_full writes only OUT_FRAME records (the notice of a
// frame being published); every other caller waits until the process ends.
void refuse_new_records();

// Waits until everything written so far has gone out (at most until `deadline`,
// CLOCK_REALTIME), then keeps g_out_lock held so that nothing more does. False
// when the deadline came first.
bool drain_output(const struct timespec* deadline);

// Sends a NUL-ended text as one OUT_LOG record; the result is not looked at.
void send_log(const char* text);

}  // namespace mallowbox
