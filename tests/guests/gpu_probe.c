/* tests/guests/gpu_probe.c: a guest the GPU tests drive record by record. Each
 * IN_DATA record is a probe command (probe_protocol.h): poke or peek its memory,
 * or call one gpu_* function (gpu_probe_protocol.h) with the test's arguments and
 * log "r=<result>". */
#include "ollix_rt.h"
#include "gpu_probe_protocol.h"
#include "probe_protocol.h"

/* The test's working memory inside the guest. PROBE_INFO logs its address, a poke fills it, a call
   takes addresses in it as arguments, and a peek logs what the call left there. Nothing here
   divides it up, so the layout is the test's to keep from one record to the next. */
static unsigned char scratch[PROBE_SCRATCH_BYTES] __attribute__((aligned(16)));

/* Joins the bytes lowest first, so p needs no alignment. Each byte is widened before its shift, as
   a top byte of 0x80 or more would not fit an int: FE FF FF FF gives -2. */
static int32_t load_i32(const unsigned char* p) {
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

int32_t ollix_init(void) {
    ollix_logf("probe ready");
    return 0;
}

void ollix_update(void) {}

/* Takes argument i as an address in guest memory, from whichever a is in scope. */
#define P(i) ((void*)(uintptr_t)a[i])

/* a holds the seven arguments after the function number; GPU_TEXTURE_WRITE uses them all.
   Functions without a result give 0, so "r=0" after them says only that the call returned. */
static int32_t call_gpu(int32_t fn, const int32_t* a) {
    switch (fn) {
    case GPU_AVAILABLE: return ollix_gpu_available();
    case GPU_ERROR: return ollix_gpu_error((char*)P(0), a[1]);
    case GPU_BUFFER: return ollix_gpu_buffer(a[0], a[1]);
    case GPU_BUFFER_WRITE: ollix_gpu_buffer_write(a[0], a[1], P(2), a[3]); return 0;
    case GPU_BUFFER_READ: return ollix_gpu_buffer_read(a[0], a[1], P(2), a[3]);
    case GPU_TEXTURE: return ollix_gpu_texture(a[0], a[1], a[2], a[3]);
    case GPU_TEXTURE_WRITE: ollix_gpu_texture_write(a[0], a[1], a[2], a[3], a[4], P(5), a[6]); return 0;
    case GPU_SAMPLER: return ollix_gpu_sampler(a[0], a[1]);
    case GPU_SHADER: return ollix_gpu_shader((const char*)P(0), a[1]);
    case GPU_RENDER_PIPELINE:
        return ollix_gpu_render_pipeline(a[0], (const char*)P(1), (const char*)P(2), (const ollix_pipeline_desc*)P(3));
    case GPU_COMPUTE_PIPELINE: return ollix_gpu_compute_pipeline(a[0], (const char*)P(1));
    case GPU_BIND_GROUP: return ollix_gpu_bind_group(a[0], a[1], (const ollix_binding*)P(2), a[3]);
    case GPU_RELEASE: ollix_gpu_release(a[0]); return 0;
    case GPU_SCREEN: return ollix_gpu_screen(a[0], a[1]);
    case GPU_PASS: ollix_gpu_pass(a[0], a[1], (uint32_t)a[2], a[3]); return 0;
    case GPU_COMPUTE_PASS: ollix_gpu_compute_pass(); return 0;
    case GPU_PIPELINE: ollix_gpu_pipeline(a[0]); return 0;
    case GPU_BIND: ollix_gpu_bind(a[0], a[1]); return 0;
    case GPU_VERTICES: ollix_gpu_vertices(a[0], a[1], a[2]); return 0;
    case GPU_INDICES: ollix_gpu_indices(a[0], a[1], a[2]); return 0;
    case GPU_DRAW: ollix_gpu_draw(a[0], a[1], a[2], a[3]); return 0;
    case GPU_DRAW_INDEXED: ollix_gpu_draw_indexed(a[0], a[1], a[2], a[3], a[4]); return 0;
    case GPU_DISPATCH: ollix_gpu_dispatch(a[0], a[1], a[2]); return 0;
    case GPU_END: ollix_gpu_end(); return 0;
    case GPU_SUBMIT: ollix_gpu_submit(); return 0;
    case GPU_PRESENT: ollix_gpu_present(a[0]); return 0;
    /* An unknown number gives two log lines, this one and then the caller's "r=0". */
    default: ollix_logf("no function %d", fn); return 0;
    }
}

void ollix_on_data(int32_t pointer, int32_t length) {
    const unsigned char* cmd = (const unsigned char*)(uintptr_t)pointer;
    if (length < PROBE_HEADER_BYTES) {
        ollix_logf("short command %d", length);
        return;
    }
    int32_t a[8];
    /* Byte 0 is the command and the words start at byte 4, so a[7] ends at byte 35. */
    for (int i = 0; i < 8; i++) a[i] = load_i32(cmd + 4 + 4 * i);
    const unsigned char* blob = cmd + PROBE_HEADER_BYTES;
    switch (cmd[0]) {
    case PROBE_POKE: memcpy(P(0), blob, (size_t)(length - PROBE_HEADER_BYTES)); ollix_logf("poked"); break;
    case PROBE_PEEK: ollix_log((const char*)P(0), a[1]); break;
    /* The function number is a[0], so P(0) inside call_gpu is a[1] here. */
    case PROBE_CALL: ollix_logf("r=%d", call_gpu(a[0], a + 1)); break;
    case PROBE_INFO:
        /* The memory size comes in pages of 65536 bytes: 32 pages are logged as 2097152. */
        ollix_logf("scratch=%u memory=%u hold=0", (uint32_t)(uintptr_t)scratch,
                   (uint32_t)__builtin_wasm_memory_size(0) * 65536u);
        break;
    default: ollix_logf("no command %d", cmd[0]);
    }
}
