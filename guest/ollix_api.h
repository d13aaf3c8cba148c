/* guest/ollix_api.h: what a game includes to run under mallowbox.
 *
 * A guest is a WebAssembly module built with threads: it imports one shared
 * memory (at most 1 GiB, i.e. --max-memory of 1073741824 or less), calls the host
 * functions of the import module "ollix" declared below, and exports the entry
 * points declared at the end. With clang-19 and no C library:
 *
 *   clang-19 --target=wasm32 -O2 -nostdlib -matomics -mbulk-memory -I guest \
 *     -Wl,--no-entry -Wl,--import-memory -Wl,--shared-memory \
 *     -Wl,--max-memory=67108864 game.c guest/ollix_rt.c guest/ollix_thread.s -o game.wasm
 *
 * Every value crossing the boundary is a 32-bit integer; pointers are offsets into
 * the shared memory. A host function given memory the guest does not have ends the
 * guest's current call with a trap ("send: data out of bounds"); other refusals
 * are quiet and return 0 (or -1 where said).
 */
#ifndef OLLIX_API_H
#define OLLIX_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OLLIX_IMPORT(name) __attribute__((import_module("ollix"), import_name(#name)))
#define OLLIX_EXPORT(name) __attribute__((export_name(#name)))

/* ---- frames ------------------------------------------------------------------
 * Pixels are 4 bytes each, rows packed (width * 4 bytes); the bytes pass to the
 * parent unchanged. width and height must lie within the frame-buffer capacity
 * ("present: size out of range") and the pixels inside memory ("present: pixels
 * out of bounds"). Bit 0 of flags travels with the frame. Any thread may present. */
OLLIX_IMPORT(present) void ollix_present(const void* pixels, int32_t width, int32_t height, int32_t flags);

/* Writes the capacity in pixels (what present and gpu_screen accept) to two int32s. */
OLLIX_IMPORT(frame_capacity) void ollix_frame_capacity(int32_t* width_out, int32_t* height_out);

/* ---- time, processors, pacing --------------------------------------------------- */

/* Milliseconds since the sandbox started, modulo 2^32. */
OLLIX_IMPORT(time_ms) int32_t ollix_time_ms(void);

/* Processors online, 1 to 64. */
OLLIX_IMPORT(cpu_count) int32_t ollix_cpu_count(void);

/* Asks for `rate` updates per second (clamped to 0..240; 0: update only after
 * input). ollix_update then runs on a fixed grid; an input record between two
 * ticks gives an extra update without moving the grid. */
OLLIX_IMPORT(set_tick) void ollix_set_tick(int32_t rate);

/* 1 when input records are waiting (or the parent's input has ended), else 0. */
OLLIX_IMPORT(input_pending) int32_t ollix_input_pending(void);

/* Ends the process at once with `status` (0..125; anything else gives 1). */
OLLIX_IMPORT(quit) void ollix_quit(int32_t status) __attribute__((noreturn));

/* ---- messages to the parent --------------------------------------------------- */

/* One log line of up to 4096 bytes (longer, or outside memory: nothing is sent). */
OLLIX_IMPORT(log) void ollix_log(const char* text, int32_t length);

/* Sends 1..4096 bytes, all or nothing, within the parent's send allowance.
 * Returns the bytes sent, or 0. */
OLLIX_IMPORT(send) int32_t ollix_send(const void* data, int32_t length);

/* What one ollix_send may carry now: 0..4096. */
OLLIX_IMPORT(send_room) int32_t ollix_send_room(void);

/* Sends up to `count` 4-byte audio frames, at most the parent's audio allowance
 * and 8192 per call. Returns the frames taken; send the rest later. */
OLLIX_IMPORT(audio_write) int32_t ollix_audio_write(const void* frames, int32_t count);

/* Audio frames the parent will still take (0 or more). */
OLLIX_IMPORT(audio_room) int32_t ollix_audio_room(void);

/* Asks the parent to start (on != 0) or end text input. */
OLLIX_IMPORT(text_input) void ollix_text_input(int32_t on);

/* Asks the parent for a mouse mode, 0..3 (any other value gives 0). */
OLLIX_IMPORT(mouse_mode) void ollix_mouse_mode(int32_t mode);

/* Rumbles gamepad `pad` (0..3); first and second 0..32767, third 0..65535. */
OLLIX_IMPORT(pad_rumble) void ollix_pad_rumble(int32_t pad, int32_t first, int32_t second, int32_t third);

/* ---- assets and the save store ------------------------------------------------
 * An asset is named by its 64 lower-case hexadecimal digits (no NUL needed);
 * a bad name is simply missing. */

/* The asset's size in bytes; 0 when missing, empty or larger than 64 MiB. */
OLLIX_IMPORT(asset_size) int32_t ollix_asset_size(const char* hash64);

/* Reads up to `size` (1..64 MiB) bytes at `offset`; returns the bytes read, 0 at
 * or past the end. Traps when the buffer is outside memory. */
OLLIX_IMPORT(asset_read) int32_t ollix_asset_read(const char* hash64, int32_t offset, void* buffer, int32_t size);

/* Reads up to `length` (1..65536) bytes of the save; returns the bytes read, 0
 * when there is no save. */
OLLIX_IMPORT(store_read) int32_t ollix_store_read(void* buffer, int32_t length);

/* Replaces the save with `length` bytes (0..65536; 0 removes it). 0 on success,
 * -1 on failure, in which case the old save is still there whole. */
OLLIX_IMPORT(store_write) int32_t ollix_store_write(const void* data, int32_t length);

/* ---- threads ----------------------------------------------------------------------
 * Starts a thread that runs the module's wasi_thread_start(id, argument) in an
 * instance of its own over the same memory. Returns its id (2, 3, ...) or -1 when
 * 64 are running. ollix_rt.h has a friendlier ollix_thread_spawn. */
__attribute__((import_module("wasi"), import_name("thread-spawn"))) int32_t ollix_wasi_thread_spawn(int32_t argument);

/* ---- the guest's exports -----------------------------------------------------------
 * The sandbox calls these, all on the main thread. Define each in the game; the
 * declarations carry the export names. ollix_rt.c defines ollix_alloc and
 * ollix_free (and no-op ollix_on_resize / ollix_on_data) unless the game does. */

/* Once at start; return 0 when ready (anything else ends the sandbox). */
OLLIX_EXPORT(ollix_init) int32_t ollix_init(void);

/* Once per pass of the main loop, after the pass's input records. */
OLLIX_EXPORT(ollix_update) void ollix_update(void);

/* A buffer of `length` bytes for an IN_DATA record, or 0 to drop it. */
OLLIX_EXPORT(ollix_alloc) int32_t ollix_alloc(int32_t length);

/* Gives back a buffer that ollix_alloc returned. */
OLLIX_EXPORT(ollix_free) void ollix_free(int32_t pointer);

/* The bytes of an IN_DATA record, in the buffer from ollix_alloc. */
OLLIX_EXPORT(ollix_on_data) void ollix_on_data(int32_t pointer, int32_t length);

/* IN_RESIZE: the parent's new size (a, b as it sent them). */
OLLIX_EXPORT(ollix_on_resize) void ollix_on_resize(int32_t a, int32_t b);

/* Optional: every other input record (type, sub and len zero-extended, a and b
 * sign-extended). Without it such records are dropped. */
OLLIX_EXPORT(ollix_on_input) void ollix_on_input(int32_t type, int32_t sub, int32_t len, int32_t a, int32_t b);

/* Input record types the sandbox treats specially (the others pass through). */
enum {
    OLLIX_IN_DELTA = 3,        /* a, b summed with a waiting IN_DELTA */
    OLLIX_IN_QUIT = 6,
    OLLIX_IN_DATA = 7,
    OLLIX_IN_RESIZE = 8,
    OLLIX_IN_KEYED_VALUE = 12, /* key (len, b), value a: a waiting one takes the new a */
    OLLIX_IN_KEYED_PAIR = 13,  /* key (sub, len), values a, b */
};

/* ---- the kit's input and audio convention ------------------------------------------
 * Which of these records carry keys, buttons, sticks, the pointer, the wheel and
 * text, and what an audio frame holds, is agreed between the bundled front ends
 * and games in guest/ollix_input.h (2 x int16 at 48,000 Hz). Include it too. */

#ifdef __cplusplus
}
#endif

#endif /* OLLIX_API_H */
