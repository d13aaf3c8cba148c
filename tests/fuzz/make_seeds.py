#!/usr/bin/env python3
# tests/fuzz/make_seeds.py: writes the small seed corpora of the fuzz targets into
# tests/fuzz/corpus/<target>/. Run it again after changing an input layout; the
# files it writes are committed, and `--check` (the test fuzz_seeds_current) says
# which of them are stale.
import os
import re
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))


def imports(macro):
    """The import names of one list of tests/guests/import_list.h, in its order:
    a gpu_fuzz input names a function by its place there."""
    with open(os.path.join(here, "..", "guests", "import_list.h")) as f:
        text = f.read()
    body = re.search(r"#define %s\(X\)((?:.*\\\n)*.*)" % macro, text).group(1)
    return re.findall(r'X\(\w+, "([^"]+)"\)', body)


def fn_code(name):
    """host_fuzz's code for a function: the FNV-1a hash of its name below 0xF000,
    as two bytes (host_fuzz.cpp's fn_code); a seed names a function by it, so
    a function added to the table moves no seed."""
    h = 2166136261
    for c in name.encode():
        h = ((h ^ c) * 16777619) & 0xFFFFFFFF
    return struct.pack(">H", h % 0xF000)


def rec(type_, sub=0, len_=0, a=0, b=0, payload=b""):
    return struct.pack("<BBHhh", type_, sub, len_, a, b) + payload


def data(payload):
    return rec(7, 0, len(payload), 0, 0, payload)


# input_fuzz: byte 0 says after which records the list is taken, byte 1 which of
# the first 8 come during a long pass (the input thread reads them); then the stream.
INPUT = {
    "every_type": bytes([0x00, 0x00]) + rec(3, 1, 2, 5, -5) + rec(6) + data(b"hello") + rec(8, 0, 0, -1, 480)
    + rec(9, 0, 300) + rec(10, 0, 1000) + rec(12, 0, 2, 10, 5) + rec(13, 9, 3, 7, 8) + rec(4, 1, 100, -1, 2),
    "delta_edges": bytes([0x00, 0x00]) + rec(3, 0, 0, 30000, 1) + rec(3, 1, 9, 2767, 1) + rec(3, 0, 0, 1, 0)
    + rec(3, 0, 0, -32768, -32768) + rec(3, 0, 0, -1, 0),
    "keyed_runs": bytes([0x04, 0x12]) + rec(12, 1, 2, 10, 5) + rec(12, 2, 2, 20, 5) + rec(12, 2, 2, 30, 6)
    + rec(13, 5, 6, 1, 1) + rec(13, 5, 6, 2, 2) + rec(13, 6, 6, 3, 3),
    "taken_between": bytes([0xFF, 0x0A]) + rec(3, 0, 0, 1, 1) + rec(3, 0, 0, 1, 1) + rec(12, 0, 1, 1, 1)
    + rec(12, 0, 1, 2, 1),
    "data_sizes": bytes([0x02, 0x05]) + data(b"") + data(b"x") + data(bytes(range(256)) * 4) + rec(7, 0, 3, 9, 9, b"abc"),
    "grants_only": bytes([0x00, 0x00]) + rec(9, 0, 65535) + rec(10, 0, 65535) + rec(10, 0, 0) + rec(9, 0, 1),
    "cut_in_header": bytes([0x00, 0x00]) + rec(4, 0, 0, 9, 9) + b"\x04\x00\x00",
    "cut_in_payload": bytes([0x00, 0x02]) + rec(4, 0, 0, 9, 9) + rec(7, 0, 10, 0, 0) + b"abcd",
    "long_len_no_payload": bytes([0x01, 0x00]) + rec(4, 0, 65535) + rec(255, 255, 65535, -32768, 32767) + rec(0),
}


# host_fuzz: a list of operations. A call is two bytes (the function's code, its
# first byte below 0xF0) and two bytes per argument: a tag (raw, end of
# memory - k, k, -k, 0x7FFFFFFF - k, 0x80000000 + k, name + k, a limit) and k;
# raw takes 4 more.
LIMIT = {1: 0, 4: 1, 64: 2, 240: 3, 241: 4, 4095: 5, 4096: 6, 4097: 7, 8191: 8, 8192: 9, 8193: 10,
         65535: 11, 65536: 12, 65537: 13, 67108864: 14, 67108865: 15, 125: 16, 126: 17, "cap_w": 18,
         "cap_h": 19, "cap_w+1": 20, "cap_h+1": 21}


def raw(v):
    return bytes([0, 0]) + struct.pack("<i", v)


def end(k):
    return bytes([1, k])


def small(k):
    return bytes([2, k])


def neg(k):
    return bytes([3, k - 1])


def near_max(k):
    return bytes([4, k])


def near_min(k):
    return bytes([5, k])


def name(k=0):
    return bytes([6, k & 0xFF])


def limit(v):
    return bytes([7, LIMIT[v]])


def call(fn, *args):  # "quit" and "thread-spawn" are never called
    return fn_code(fn) + b"".join(args)


def grow(pages):
    return bytes([0xF0, pages])


def place(at, which):
    return bytes([0xF4]) + at + bytes([which])


def grants(send, audio, pending=1, eof=0):
    return bytes([0xF8]) + send + audio + bytes([pending, eof])


HOST = {
    "present_edges": call("present", small(0), limit("cap_w"), limit("cap_h"), small(1))
    + call("present", end(0), small(1), small(1), small(0))
    + call("present", end(4), small(1), small(1), small(3))
    + call("present", small(0), limit("cap_w+1"), small(1), small(0))
    + call("present", near_max(0), small(2), small(2), small(0)),
    "frame_capacity": call("frame_capacity", small(0), small(0)) + call("frame_capacity", end(4), end(3))
    + call("frame_capacity", end(3), small(0)) + call("frame_capacity", near_max(0), small(4)),
    "log_lengths": call("log", small(0), limit(4096)) + call("log", small(0), limit(4097))
    + call("log", end(0), small(0)) + call("log", end(1), small(1)) + call("log", small(0), neg(1))
    + call("log", near_max(0), limit(4096)),
    "send_audio": grants(limit(4096), limit(8193)) + call("send", small(0), limit(4096))
    + call("send", end(9), small(10)) + call("send_room") + call("audio_write", small(0), limit(8193))
    + call("audio_write", end(7), small(2)) + call("audio_room") + grants(neg(1), neg(1))
    + call("send", end(0), small(5)) + call("audio_write", near_max(0), small(5)),
    "assets": place(small(100), 0) + call("asset_size", name()) + call("asset_read", name(), small(90), small(200), small(100))
    + place(end(64), 2) + call("asset_size", name()) + call("asset_read", name(), raw(67108861), small(0), small(8))
    + place(small(0), 3) + call("asset_size", name()) + call("asset_read", name(), small(0), end(5), small(10))
    + place(small(8), 1) + call("asset_size", name(1)) + call("asset_read", name(), small(0), near_max(0), small(10)),
    "store": call("store_read", small(0), small(100)) + call("store_write", small(0), limit(65536))
    + call("store_write", small(10), small(10)) + call("store_read", small(100), small(100))
    + call("store_write", neg(1), small(0)) + call("store_write", end(5), small(10))
    + call("store_write", small(0), limit(65537)) + call("store_read", end(5), small(10)),
    "grow_then_edges": call("log", end(0), small(8)) + grow(1) + call("log", raw(65536 - 8), small(16))
    + grow(2) + grow(2) + call("frame_capacity", end(4), end(8)) + call("store_write", end(0), limit(65536)),
    "plain_values": call("set_tick", neg(5)) + call("set_tick", raw(1000)) + call("text_input", small(7))
    + call("mouse_mode", small(4)) + call("mouse_mode", neg(1))
    + call("pad_rumble", small(9), neg(3), raw(40000), raw(70000)) + call("time_ms") + call("cpu_count")
    + grants(small(0), small(0), 2, 0) + call("input_pending") + grants(small(0), small(0), 0, 1)
    + call("input_pending"),
}


# gpu_fuzz: byte 0 is the memory's pages - 1; then operations. A call is one
# byte (function number mod the list's length, below 0xD0) and two bytes per argument: a tag
# (mod 12: a recent handle, a table edge, a format, a size limit, end of memory
# - k, k, -k - 1, 0x7FFFFFFF - k, 0x80000000 + k, a placed record, 0xFFFFFF00 +
# k, raw) and k; raw takes 4 more. Records are placed by their own operations.
class G:
    FN = imports("GPU_IMPORTS")
    SIZES = [1, 3, 4, 16, 64, 256, 8192, 8193, 268435456, 268435457, 0x7FFFFFFF, "cap_w", "cap_h", "cap_w+1",
             "cap_h+1", 1 << 20, (1 << 20) + 1]
    CALLS = ["wgpuDeviceCreateBuffer", "wgpuDeviceCreateTexture", "wgpuDeviceCreateSampler",
             "wgpuDeviceCreateShaderModule", "wgpuDeviceCreateRenderPipeline", "wgpuDeviceCreateComputePipeline",
             "wgpuDeviceCreateBindGroup", "wgpuBufferMapAsync", "wgpuBufferGetConstMappedRange",
             "wgpuQueueWriteBuffer", "wgpuQueueWriteTexture", "wgpuRenderPassEncoderSetPipeline",
             "wgpuRenderPassEncoderDraw", "wgpuComputePassEncoderDispatchWorkgroups", "wgpuDevicePopErrorScope",
             "wgpuSetLogLevel"]
    ACTIONS = ["scope_error", "uncaptured", "null", "map_fail", "invalid", "log_error", "log_warn"]

    @staticmethod
    def handle(newest=0):  # 0: the newest handle, 1: the one before, ...
        return bytes([0, newest])

    @staticmethod
    def screen():
        return bytes([1, 6])

    @staticmethod
    def size(v):
        return bytes([3, G.SIZES.index(v)])

    @staticmethod
    def fmt(f):
        return bytes([2, f + 1])

    @staticmethod
    def end(k):
        return bytes([4, k])

    @staticmethod
    def small(k):
        return bytes([5, k])

    @staticmethod
    def neg(k):
        return bytes([6, k - 1])

    @staticmethod
    def near_max(k):
        return bytes([7, k])

    @staticmethod
    def wraps(k):
        return bytes([10, k])

    @staticmethod
    def raw(v):
        return bytes([11, 0]) + struct.pack("<I", v & 0xFFFFFFFF)

    @staticmethod
    def call(fn, *args):
        return bytes([G.FN.index(fn)]) + b"".join(args)

    @staticmethod
    def poke(at, blob):
        return bytes([0xD0]) + G.raw(at) + bytes([len(blob)]) + blob

    @staticmethod
    def name(at, which):  # 0 "main", 1 "vs", 2 "fs", 3 no NUL up to the end
        return bytes([0xD8]) + at + bytes([which])

    @staticmethod
    def description(at, buffers, attributes, vb, attr, codes=(0, 0, 0, 0, 0, 1)):
        return bytes([0xE0]) + at + bytes(list(codes) + [buffers, attributes]) + vb + attr + bytes([0])

    @staticmethod
    def bindings(at, entries):  # (binding, kind, handle argument, offset index, size index)
        out = bytes([0xE8]) + at + bytes([len(entries) - 1])
        for binding, kind, handle, offset, size in entries:
            out += bytes([binding, kind]) + handle + bytes([offset, size])
        return out

    @staticmethod
    def layout(at, strides=(16, 8, 0, 4), attributes=((0, 2, 0, 0), (1, 1, 12, 0), (2, 4, 0, 1))):
        out = bytes([0xF0]) + at
        for stride in strides:
            out += bytes([stride // 4, 0])
        rows = list(attributes) + [(0, 0, 0, 5)] * (16 - len(attributes))
        for location, fmt, offset, buffer in rows:
            out += bytes([location, fmt, offset, buffer])
        return out

    @staticmethod
    def grow(pages):
        return bytes([0xF4, pages - 1])

    @staticmethod
    def script(call, action, message=2, count=1):
        return bytes([0xF8, G.CALLS.index(call), G.ACTIONS.index(action), message, count - 1])

    @staticmethod
    def fill(leave):
        return bytes([0xFF, leave])


SHADER_CHARGE = 128 * 250 + 50 * 50  # what "fnvar" * 50 counts in the budget
WGSL = b"@vertex fn vs() -> @builtin(position) vec4f { return vec4f(); } @fragment fn fs() {}"
GPU = {
    # A frame: shader, pipeline with a vertex layout, buffer, texture, sampler,
    # bind group, screen, pass, draw and present.
    "frame": bytes([0]) + G.poke(4096, WGSL) + G.call("gpu_shader", G.raw(4096), G.small(len(WGSL)))
    + G.name(G.raw(8192), 1) + G.name(G.raw(8200), 2) + G.layout(G.raw(16384))
    + G.description(G.raw(12288), 2, 3, G.raw(16384), G.raw(16416), (0, 1, 1, 1, 1, 1))
    + G.call("gpu_render_pipeline", G.handle(0), G.raw(8192), G.raw(8200), G.raw(12288))
    + G.call("gpu_buffer", G.size(256), G.small(5))
    + G.call("gpu_texture", G.small(4), G.small(4), G.fmt(0), G.small(1))
    + G.call("gpu_sampler", G.small(1), G.small(2))
    + G.bindings(G.raw(20480), [(0, 0, G.handle(2), 0, 0), (1, 1, G.handle(1), 0, 0), (2, 2, G.handle(0), 0, 0)])
    + G.call("gpu_bind_group", G.handle(3), G.small(0), G.raw(20480), G.small(3))
    + G.call("gpu_screen", G.size("cap_w"), G.size("cap_h"))
    + G.call("gpu_pass", G.handle(0), G.small(0), G.raw(0xFF102030), G.small(1))
    + G.call("gpu_pipeline", G.handle(5)) + G.call("gpu_bind", G.small(0), G.handle(1))
    + G.call("gpu_vertices", G.small(0), G.handle(4), G.small(0))
    + G.call("gpu_indices", G.handle(4), G.small(1), G.small(16))
    + G.call("gpu_draw", G.small(3), G.small(1), G.small(0), G.small(0))
    + G.call("gpu_draw_indexed", G.small(6), G.small(1), G.small(0), G.neg(3), G.small(0))
    + G.call("gpu_present", G.small(3)),
    # Compute: a pipeline from "main", a pass, a dispatch, a submit, a read-back.
    "compute": bytes([0]) + G.poke(4096, b"@compute @workgroup_size(1) fn main() {}")
    + G.call("gpu_shader", G.raw(4096), G.small(40)) + G.name(G.raw(8192), 0)
    + G.call("gpu_compute_pipeline", G.handle(0), G.raw(8192)) + G.call("gpu_buffer", G.size(64), G.small(8))
    + G.call("gpu_compute_pass") + G.call("gpu_pipeline", G.handle(1))
    + G.call("gpu_dispatch", G.small(4), G.small(1), G.small(1)) + G.call("gpu_end") + G.call("gpu_submit")
    + G.call("gpu_buffer_read", G.handle(0), G.small(0), G.raw(30000), G.small(64)),
    # Uploads and read-backs at and past their edges.
    "readback": bytes([1]) + G.call("gpu_buffer", G.size(16), G.small(0)) + G.poke(100, b"ABCDEFGHIJKLMNOP")
    + G.call("gpu_buffer_write", G.handle(0), G.small(0), G.small(100), G.small(16))
    + G.call("gpu_buffer_read", G.handle(0), G.small(0), G.small(200), G.small(3))
    + G.call("gpu_buffer_read", G.handle(0), G.small(4), G.end(12), G.small(12))
    + G.call("gpu_buffer_read", G.handle(0), G.small(2), G.small(200), G.small(4))
    + G.call("gpu_buffer_read", G.handle(0), G.small(0), G.wraps(0), G.raw(0x200))
    + G.call("gpu_texture", G.small(4), G.small(4), G.fmt(4), G.small(0))
    + G.call("gpu_texture_write", G.handle(0), G.small(0), G.small(0), G.small(4), G.small(4), G.end(128), G.neg(1))
    + G.call("gpu_texture_write", G.handle(0), G.small(1), G.small(1), G.small(3), G.small(3), G.end(1), G.small(0))
    + G.call("gpu_texture_write", G.handle(0), G.near_max(0), G.small(0), G.small(1), G.small(1), G.small(0), G.small(0)),
    # Every memory argument at the end of memory, wrapping, -1 and 0x7FFFFFFF.
    "edges": bytes([0]) + G.call("gpu_buffer", G.neg(1), G.small(0)) + G.call("gpu_error", G.end(1), G.small(2))
    + G.call("gpu_error", G.end(14), G.near_max(0)) + G.call("gpu_error", G.wraps(0), G.raw(0x200))
    + G.call("gpu_error", G.end(0), G.neg(1)) + G.call("gpu_buffer", G.size(64), G.small(0))
    + G.call("gpu_buffer_write", G.handle(0), G.small(0), G.end(1), G.small(2))
    + G.call("gpu_buffer_write", G.handle(0), G.neg(1), G.end(1), G.small(2))
    + G.call("gpu_buffer_write", G.handle(0), G.small(0), G.small(0), G.near_max(0))
    + G.call("gpu_shader", G.end(1), G.small(2)) + G.call("gpu_shader", G.end(1), G.near_max(0))
    + G.call("gpu_shader", G.wraps(0), G.raw(0x200)) + G.call("gpu_compute_pipeline", G.handle(0), G.end(0))
    + G.name(G.end(4), 3) + G.call("gpu_compute_pipeline", G.handle(0), G.end(4))
    + G.call("gpu_render_pipeline", G.handle(0), G.end(4), G.end(4), G.end(39))
    + G.call("gpu_bind_group", G.handle(0), G.small(0), G.end(19), G.small(1))
    + G.call("gpu_bind_group", G.handle(0), G.neg(1), G.end(19), G.small(1))
    + G.call("gpu_bind_group", G.handle(0), G.small(0), G.wraps(0), G.near_max(0)),
    # Counts past their limits and layouts outside memory.
    "pipeline_counts": bytes([0]) + G.poke(4096, b"fn main() {}") + G.call("gpu_shader", G.raw(4096), G.small(12))
    + G.name(G.raw(8192), 1) + G.description(G.raw(12288), 5, 3, G.raw(16384), G.raw(16416))
    + G.call("gpu_render_pipeline", G.handle(0), G.raw(8192), G.raw(8192), G.raw(12288))
    + G.description(G.raw(12288), 0, 17, G.raw(16384), G.raw(16416))
    + G.call("gpu_render_pipeline", G.handle(0), G.raw(8192), G.raw(8192), G.raw(12288))
    + G.description(G.raw(12288), 1, 3, G.end(4), G.raw(16416))
    + G.call("gpu_render_pipeline", G.handle(0), G.raw(8192), G.raw(8192), G.raw(12288))
    + G.description(G.raw(12288), 0, 3, G.small(0), G.wraps(0))
    + G.call("gpu_render_pipeline", G.handle(0), G.raw(8192), G.raw(8192), G.raw(12288)),
    # Scripted refusals: a validation error, a null object, a failed mapping,
    # refused recorded work, long messages.
    "refusals": bytes([0]) + G.script("wgpuDeviceCreateBuffer", "scope_error", 6)
    + G.call("gpu_buffer", G.size(64), G.small(0)) + G.script("wgpuDeviceCreateTexture", "null")
    + G.call("gpu_texture", G.small(8), G.small(8), G.fmt(0), G.small(2))
    + G.call("gpu_buffer", G.size(64), G.small(0)) + G.script("wgpuBufferMapAsync", "map_fail", 4)
    + G.call("gpu_buffer_read", G.handle(0), G.small(0), G.small(0), G.small(8))
    + G.call("gpu_screen", G.small(16), G.small(16)) + G.script("wgpuRenderPassEncoderDraw", "invalid")
    + G.call("gpu_pass", G.handle(0), G.small(0), G.small(0), G.small(1))
    + G.call("gpu_draw", G.small(3), G.small(1), G.small(0), G.small(0)) + G.call("gpu_present", G.small(0))
    + G.script("wgpuQueueWriteBuffer", "uncaptured", 5) + G.call("gpu_buffer_write", G.handle(1), G.small(0),
                                                                  G.small(0), G.small(4))
    + G.call("gpu_error", G.small(0), G.raw(4096)),
    # A full table: every kind of creation meets it.
    "full_table": bytes([0]) + G.fill(1) + G.call("gpu_buffer", G.size(16), G.small(0))
    + G.call("gpu_sampler", G.small(0), G.small(0)) + G.call("gpu_texture", G.small(2), G.small(2), G.fmt(1), G.small(0))
    + G.call("gpu_screen", G.small(8), G.small(8)) + G.call("gpu_release", G.handle(0))
    + G.call("gpu_screen", G.small(8), G.small(8)) + G.call("gpu_present", G.small(1)),
    # Screens: the same size again, another size, the screen's handle released,
    # presents with and without a screen, passes of both kinds back to back.
    "screens": bytes([0]) + G.call("gpu_present", G.small(1)) + G.call("gpu_screen", G.size("cap_w+1"), G.small(4))
    + G.call("gpu_screen", G.small(16), G.small(8)) + G.call("gpu_screen", G.small(16), G.small(8))
    + G.call("gpu_release", G.screen()) + G.call("gpu_present", G.small(2)) + G.call("gpu_compute_pass")
    + G.call("gpu_pass", G.screen(), G.small(0), G.small(0), G.small(0)) + G.call("gpu_screen", G.small(3), G.small(2))
    + G.call("gpu_pass", G.small(0), G.small(0), G.small(0), G.small(1)) + G.call("gpu_present", G.small(3))
    + G.call("gpu_end") + G.call("gpu_submit") + G.call("gpu_dispatch", G.small(1), G.small(1), G.small(1)),
    # Shaders in the byte budget: 250 bytes of "fn" and "var" count 128 a byte and
    # 50 x 50 on top. With a byte too little room the shader is refused, with
    # exactly its room it is made, and released it gives the room back.
    "shader_budget": bytes([0]) + G.poke(4096, b"fnvar" * 50)
    + G.call("gpu_buffer", G.size(268435456), G.small(0))
    + G.call("gpu_buffer", G.raw(268435456 - SHADER_CHARGE + 1), G.small(0))
    + G.call("gpu_shader", G.raw(4096), G.small(250)) + G.call("gpu_release", G.handle(0))
    + G.call("gpu_buffer", G.raw(268435456 - SHADER_CHARGE), G.small(0))
    + G.call("gpu_shader", G.raw(4096), G.small(250)) + G.call("gpu_buffer", G.small(1), G.small(0))
    + G.call("gpu_release", G.handle(0)) + G.call("gpu_buffer", G.raw(SHADER_CHARGE), G.small(0)),
    # Memory that grows between calls, with ranges at its new end.
    "grow": bytes([0]) + G.call("gpu_buffer", G.size(64), G.small(0)) + G.grow(2)
    + G.call("gpu_buffer_write", G.handle(0), G.small(0), G.end(4), G.small(4))
    + G.call("gpu_buffer_read", G.handle(0), G.small(0), G.end(8), G.small(8))
    + G.call("gpu_error", G.end(4), G.small(4)),
}


def write(target, seeds, check):
    """Writes one target's seeds; with `check`, only names those that differ
    from what is committed. True when none differs."""
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    same = True
    for name_, blob in seeds.items():
        path = os.path.join(folder, name_)
        if check:
            try:
                with open(path, "rb") as f:
                    current = f.read() == blob
            except OSError:
                current = False
            if not current:
                print("make_seeds: %s/%s is not what this script writes: run it again" % (target, name_))
                same = False
        else:
            with open(path, "wb") as f:
                f.write(blob)
    return same


if __name__ == "__main__":
    check = sys.argv[1:] == ["--check"]
    same = all([write("input_fuzz", INPUT, check), write("host_fuzz", HOST, check), write("gpu_fuzz", GPU, check)])
    sys.exit(0 if same else 1)
