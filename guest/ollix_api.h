/* guest/ollix_api.h: what a game includes to run under mallowbox.
 *
 * A guest is a WebAssembly module built with threads: it imports one shared
 * memory (at most 1 GiB, i.e. --max-memory of 1073741824 or less), calls the host
 * functions of the import module "ollix" declared below, and exports the entry
 * points declared at the end. guest/mallowbox-cc builds one with every flag that
 * takes (or the CMake function mallowbox_add_guest), freestanding with the SDK's
 * runtime (ollix_rt.h) or with the C library (ollix_libc.h):
 *
 *   guest/mallowbox-cc game.c -o game.wasm
 *   guest/mallowbox-cc --libc game.c -o game.wasm
 *   guest/mallowbox-cc game.cpp -std=c++20 [-fwasm-exceptions] -o game.wasm
 *
 * Every value crossing the boundary is a 32-bit integer; pointers are offsets into
 * the shared memory. A host function given memory the guest does not have ends the
 * guest's current call with a trap ("send: data out of bounds"); other refusals
 * are quiet and return 0 (or -1 where said).
 */
#ifndef OLLIX_API_H
#define OLLIX_API_H

#include <stdint.h>

/* The link's table of records: installed beside this header, in the tree in wire/. */
#if __has_include("record_types.h")
#include "record_types.h"
#else
#include "../wire/record_types.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define OLLIX_IMPORT(name) __attribute__((import_module("ollix"), import_name(#name)))
#define OLLIX_EXPORT(name) __attribute__((export_name(#name)))

/* ---- frames ------------------------------------------------------------------
 * Pixels are 4 bytes each, rows packed (width * 4 bytes); the bytes pass to the
 * parent unchanged. The kit's tools read them as B, G, R, A (a uint32_t
 * 0xAARRGGBB; ollix_draw.h draws such pixels) and show frames opaque, whatever
 * is in A. width and height must lie within the frame-buffer capacity
 * ("present: size out of range") and the pixels inside memory ("present: pixels
 * out of bounds"). Bit 0 of flags travels with the frame. Any thread may present. */
OLLIX_IMPORT(present) void ollix_present(const void* pixels, int32_t width, int32_t height, int32_t flags);

/* Writes the capacity in pixels (what present and gpu_screen accept) to two int32s. */
OLLIX_IMPORT(frame_capacity) void ollix_frame_capacity(int32_t* width_out, int32_t* height_out);

/* ---- time, processors, pacing --------------------------------------------------- */

/* Milliseconds since the sandbox started, modulo 2^32. Parent-clocked (-clock
 * parent, as the kit's tools run games) it is the time of the parent's steps:
 * each a period of the rate set, so that replays see the very same times. */
OLLIX_IMPORT(time_ms) int32_t ollix_time_ms(void);

/* Processors online, 1 to 64. */
OLLIX_IMPORT(cpu_count) int32_t ollix_cpu_count(void);

/* Asks for `rate` updates per second (clamped to 0..240; 0: update only after
 * input). ollix_update then runs on a fixed grid; an input record between two
 * ticks gives an extra update without moving the grid. Parent-clocked, updates
 * come with the parent's steps alone, which it sends at this rate. */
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

/* ==== the GPU =====================================================================
 * A WebGPU device driven through small integer handles (1..4095; 0 means none or
 * failure). The first GPU call opens the device; ollix_gpu_available says whether
 * that worked. Without a usable graphics card it returns 0, ollix_gpu_error gives
 * the reason, every other GPU call does nothing, and the game draws on the
 * processor with ollix_present. A wrong handle, a wrong order of calls, a refused
 * size or a WebGPU error leaves the neutral result and a text for ollix_gpu_error
 * (also sent to the parent's log); memory outside the guest's traps, as elsewhere.
 * Any thread may call these; each call runs whole, one at a time. */

/* Texture format indices: pixels and render targets. */
enum {
    OLLIX_FORMAT_RGBA8 = 0,        /* RGBA8Unorm, 4 bytes a texel */
    OLLIX_FORMAT_BGRA8 = 1,        /* BGRA8Unorm, 4 bytes: the screen's format */
    OLLIX_FORMAT_R8 = 2,           /* R8Unorm, 1 byte */
    OLLIX_FORMAT_R32F = 3,         /* R32Float, 4 bytes */
    OLLIX_FORMAT_RGBA16F = 4,      /* RGBA16Float, 8 bytes */
    OLLIX_FORMAT_RGBA32F = 5,      /* RGBA32Float, 16 bytes */
    OLLIX_FORMAT_DEPTH32F = 6,     /* Depth32Float: a depth target only (flags ignored) */
};

/* Buffer usage flags (every buffer can also be written and read back). */
enum {
    OLLIX_BUFFER_VERTEX = 1,
    OLLIX_BUFFER_INDEX = 2,
    OLLIX_BUFFER_UNIFORM = 4,
    OLLIX_BUFFER_STORAGE = 8,
};

/* Texture usage flags (every texture can also be written and copied). */
enum {
    OLLIX_TEXTURE_SAMPLED = 1,     /* bound in a bind group */
    OLLIX_TEXTURE_TARGET = 2,      /* drawn into by gpu_pass */
    OLLIX_TEXTURE_STORAGE = 4,     /* a storage texture */
};

/* 1 when the GPU is ready, 0 when there is none (ollix_gpu_error says why). */
OLLIX_IMPORT(gpu_available) int32_t ollix_gpu_available(void);

/* Copies up to `capacity` bytes of the last GPU message (no NUL) and returns
 * how many; the message stays until the next one. */
OLLIX_IMPORT(gpu_error) int32_t ollix_gpu_error(char* buffer, int32_t capacity);

/* A buffer of 1 to 256 MiB; buffers, textures and shaders share a budget of 512 MiB. */
OLLIX_IMPORT(gpu_buffer) int32_t ollix_gpu_buffer(int32_t size, int32_t usage);

/* Uploads `length` bytes at `offset` (WebGPU wants both multiples of 4). */
OLLIX_IMPORT(gpu_buffer_write) void ollix_gpu_buffer_write(int32_t buffer, int32_t offset, const void* data, int32_t length);

/* Reads `length` bytes at `offset` (a multiple of 4) back after all submitted
 * work; returns length, or 0 (nothing written) when it could not. The read must
 * stay inside the buffer with length rounded up to a multiple of 4. Waits. */
OLLIX_IMPORT(gpu_buffer_read) int32_t ollix_gpu_buffer_read(int32_t buffer, int32_t offset, void* destination, int32_t length);

/* A 2D texture of 1..8192 x 1..8192 texels of a format index, usage flags above. */
OLLIX_IMPORT(gpu_texture) int32_t ollix_gpu_texture(int32_t width, int32_t height, int32_t format, int32_t usage);

/* Uploads a width x height rectangle at (x, y); rows `bytes_per_row` apart (0 or
 * less: packed rows). The whole height * bytes_per_row must be in memory. */
OLLIX_IMPORT(gpu_texture_write) void ollix_gpu_texture_write(int32_t texture, int32_t x, int32_t y, int32_t width, int32_t height, const void* pixels, int32_t bytes_per_row);

/* A sampler: filter 1 linear, else nearest; address 1 repeat, 2 mirrored
 * repeat, else clamp to edge. */
OLLIX_IMPORT(gpu_sampler) int32_t ollix_gpu_sampler(int32_t filter, int32_t address);

/* A WGSL shader module from 1 byte to 1 MiB of source (it ends at a NUL, if any).
 * A source that does not compile gives 0 and the compiler's message. A module
 * counts 128 bytes in the budget for each byte of its source, and on top of that
 * the number of "fn" in it times the number of "var"; one that does not fit
 * gives 0 and "shader too big". */
OLLIX_IMPORT(gpu_shader) int32_t ollix_gpu_shader(const char* source, int32_t length);

/* Frees an object; its handle soon names another. The screen is never freed. */
OLLIX_IMPORT(gpu_release) void ollix_gpu_release(int32_t handle);

/* ---- GPU pipelines and bind groups ----------------------------------------------
 * A render pipeline draws with one shader module for both stages into one colour
 * target of a format index, with an optional Depth32Float depth test. The records
 * below are read from guest memory during the call; entry-point names end with a
 * NUL inside memory. */

/* The 40-byte pipeline description. */
typedef struct {
    uint32_t topology;        /* 0 triangle list, 1 triangle strip, 2 line list, 3 point list */
    uint32_t cull;            /* 0 none, 1 back, 2 front */
    uint32_t blend;           /* 0 none, 1 alpha blending, 2 additive, 3 replace */
    uint32_t depth;           /* 0 no depth test; 1 less, 2 less-equal, 3 greater, 4 always */
    uint32_t depth_write;     /* non-zero: depth writes on */
    uint32_t color_format;    /* a format index */
    uint32_t vertex_buffer_count;  /* 0..4 */
    uint32_t attribute_count;      /* 0..16 */
    uint32_t vertex_buffers;  /* address of vertex_buffer_count ollix_vertex_buffer */
    uint32_t attributes;      /* address of attribute_count ollix_vertex_attribute */
} ollix_pipeline_desc;

/* One vertex buffer slot, in slot order. */
typedef struct {
    uint32_t stride;          /* bytes from one vertex (or instance) to the next */
    uint32_t per_instance;    /* non-zero: advances per instance */
} ollix_vertex_buffer;

/* One vertex attribute. */
typedef struct {
    uint32_t location;        /* @location in the shader */
    uint32_t format;          /* 0 f32, 1 vec2f, 2 vec3f, 3 vec4f, 4 unorm8x4, 5 u32 */
    uint32_t offset;          /* bytes into the vertex */
    uint32_t buffer;          /* the vertex buffer slot carrying it */
} ollix_vertex_attribute;

/* One binding of a bind group. */
typedef struct {
    uint32_t binding;         /* @binding in the group */
    uint32_t kind;            /* 0 buffer, 1 texture, 2 sampler */
    int32_t handle;
    uint32_t offset;          /* buffers: first byte bound */
    int32_t size;             /* buffers: bytes bound; 0 or less: to the end */
} ollix_binding;

#if defined(__cplusplus)
static_assert(sizeof(ollix_pipeline_desc) == 40, "the pipeline description is 40 bytes");
static_assert(sizeof(ollix_vertex_buffer) == 8, "a vertex buffer entry is 8 bytes");
static_assert(sizeof(ollix_vertex_attribute) == 16, "an attribute entry is 16 bytes");
static_assert(sizeof(ollix_binding) == 20, "a binding entry is 20 bytes");
#else
_Static_assert(sizeof(ollix_pipeline_desc) == 40, "the pipeline description is 40 bytes");
_Static_assert(sizeof(ollix_vertex_buffer) == 8, "a vertex buffer entry is 8 bytes");
_Static_assert(sizeof(ollix_vertex_attribute) == 16, "an attribute entry is 16 bytes");
_Static_assert(sizeof(ollix_binding) == 20, "a binding entry is 20 bytes");
#endif

/* A render pipeline from a shader's two entry points and a description. */
OLLIX_IMPORT(gpu_render_pipeline) int32_t ollix_gpu_render_pipeline(int32_t shader, const char* vertex_entry, const char* fragment_entry, const ollix_pipeline_desc* desc);

/* A compute pipeline from a shader's entry point. */
OLLIX_IMPORT(gpu_compute_pipeline) int32_t ollix_gpu_compute_pipeline(int32_t shader, const char* entry);

/* A bind group for group 0..3 of a pipeline's layout, from 1..16 bindings. */
OLLIX_IMPORT(gpu_bind_group) int32_t ollix_gpu_bind_group(int32_t pipeline, int32_t group, const ollix_binding* bindings, int32_t count);

/* ---- GPU passes and commands -------------------------------------------------------
 * Commands go into one encoder until ollix_gpu_submit (or ollix_gpu_present); at
 * most one pass is open, and opening one ends the one before. */

/* The screen texture (BGRA8) of width x height, at most the frame capacity; the
 * same size gives the same texture, another size replaces it. */
OLLIX_IMPORT(gpu_screen) int32_t ollix_gpu_screen(int32_t width, int32_t height);

/* Begins a render pass into `target` with an optional depth texture (0: none).
 * colour is 0xAARRGGBB; flags bit 0 clears the colour to it, bit 1 clears the
 * depth to 1.0; otherwise their contents are kept. */
OLLIX_IMPORT(gpu_pass) void ollix_gpu_pass(int32_t target, int32_t depth, uint32_t colour, int32_t flags);

/* Begins a compute pass. */
OLLIX_IMPORT(gpu_compute_pass) void ollix_gpu_compute_pass(void);

/* Sets the pipeline of the open pass (a render pipeline for a render pass, a
 * compute pipeline for a compute pass). */
OLLIX_IMPORT(gpu_pipeline) void ollix_gpu_pipeline(int32_t pipeline);

/* Sets bind group `index` (0..3) of the open pass. */
OLLIX_IMPORT(gpu_bind) void ollix_gpu_bind(int32_t index, int32_t group);

/* Sets vertex buffer slot 0..3 of the open render pass, from `offset` to the end. */
OLLIX_IMPORT(gpu_vertices) void ollix_gpu_vertices(int32_t slot, int32_t buffer, int32_t offset);

/* Sets the index buffer: format 1 is 32-bit indices, anything else 16-bit. */
OLLIX_IMPORT(gpu_indices) void ollix_gpu_indices(int32_t buffer, int32_t format, int32_t offset);

/* Draws in the open render pass (nothing outside one). */
OLLIX_IMPORT(gpu_draw) void ollix_gpu_draw(int32_t vertex_count, int32_t instance_count, int32_t first_vertex, int32_t first_instance);
OLLIX_IMPORT(gpu_draw_indexed) void ollix_gpu_draw_indexed(int32_t index_count, int32_t instance_count, int32_t first_index, int32_t base_vertex, int32_t first_instance);

/* Dispatches workgroups in the open compute pass. */
OLLIX_IMPORT(gpu_dispatch) void ollix_gpu_dispatch(int32_t x, int32_t y, int32_t z);

/* Ends the open pass. */
OLLIX_IMPORT(gpu_end) void ollix_gpu_end(void);

/* Ends the open pass and submits everything recorded. */
OLLIX_IMPORT(gpu_submit) void ollix_gpu_submit(void);

/* Ends the open pass, submits the frame's work and publishes the screen texture
 * as a frame (bit 0 of flags travels with it). Waits for the picture. */
OLLIX_IMPORT(gpu_present) void ollix_gpu_present(int32_t flags);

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

/* The input record types, OLLIX_IN_DELTA (3, summed with a waiting one),
 * OLLIX_IN_QUIT, OLLIX_IN_DATA, OLLIX_IN_RESIZE, OLLIX_IN_KEYED_VALUE (12, key
 * (len, b), value a: a waiting one takes the new a), OLLIX_IN_KEYED_PAIR (13,
 * key (sub, len), values a, b), OLLIX_IN_WHEEL (14) and the rest, come from the
 * link's own table of records (record_types.h). */

/* ---- the kit's input and audio convention ------------------------------------------
 * Which of these records carry keys, buttons, sticks, the pointer, the wheel and
 * text, and what an audio frame holds, is agreed between the bundled front ends
 * and games in guest/ollix_input.h (2 x int16 at 48,000 Hz). Include it too. */

#ifdef __cplusplus
}
#endif

#endif /* OLLIX_API_H */
