#!/usr/bin/env python3
# tests/fuzz/make_seeds.py: writes the small seed corpora of the fuzz targets into
# tests/fuzz/corpus/<target>/. Run it again after changing an input layout; the
# files it writes are committed.
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))


def rec(type_, sub=0, len_=0, a=0, b=0, payload=b""):
    return struct.pack("<BBHhh", type_, sub, len_, a, b) + payload


def data(payload):
    return rec(7, 0, len(payload), 0, 0, payload)


# input_fuzz: byte 0 says after which records the list is taken; then the stream.
INPUT = {
    "every_type": bytes([0x00]) + rec(3, 1, 2, 5, -5) + rec(6) + data(b"hello") + rec(8, 0, 0, -1, 480)
    + rec(9, 0, 300) + rec(10, 0, 1000) + rec(12, 0, 2, 10, 5) + rec(13, 9, 3, 7, 8) + rec(4, 1, 100, -1, 2),
    "delta_edges": bytes([0x00]) + rec(3, 0, 0, 30000, 1) + rec(3, 1, 9, 2767, 1) + rec(3, 0, 0, 1, 0)
    + rec(3, 0, 0, -32768, -32768) + rec(3, 0, 0, -1, 0),
    "keyed_runs": bytes([0x04]) + rec(12, 1, 2, 10, 5) + rec(12, 2, 2, 20, 5) + rec(12, 2, 2, 30, 6)
    + rec(13, 5, 6, 1, 1) + rec(13, 5, 6, 2, 2) + rec(13, 6, 6, 3, 3),
    "taken_between": bytes([0xFF]) + rec(3, 0, 0, 1, 1) + rec(3, 0, 0, 1, 1) + rec(12, 0, 1, 1, 1)
    + rec(12, 0, 1, 2, 1),
    "data_sizes": bytes([0x02]) + data(b"") + data(b"x") + data(bytes(range(256)) * 4) + rec(7, 0, 3, 9, 9, b"abc"),
    "grants_only": bytes([0x00]) + rec(9, 0, 65535) + rec(10, 0, 65535) + rec(10, 0, 0) + rec(9, 0, 1),
    "cut_in_header": bytes([0x00]) + rec(4, 0, 0, 9, 9) + b"\x04\x00\x00",
    "cut_in_payload": bytes([0x00]) + rec(4, 0, 0, 9, 9) + rec(7, 0, 10, 0, 0) + b"abcd",
    "long_len_no_payload": bytes([0x01]) + rec(4, 0, 65535) + rec(255, 255, 65535, -32768, 32767) + rec(0),
}


# host_fuzz: a list of operations. A call is one byte (function number mod 18,
# below 0xF0) and two bytes per argument: a tag (raw, end of memory - k, k, -k,
# 0x7FFFFFFF - k, 0x80000000 + k, name + k, a limit) and k; raw takes 4 more.
FN = ["present", "input_pending", "cpu_count", "frame_capacity", "log", "time_ms", "set_tick",
      "text_input", "mouse_mode", "pad_rumble", "send", "send_room", "audio_write", "audio_room",
      "asset_size", "asset_read", "store_read", "store_write"]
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


def call(fn, *args):
    return bytes([FN.index(fn)]) + b"".join(args)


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


def write(target, seeds):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name_, blob in seeds.items():
        with open(os.path.join(folder, name_), "wb") as f:
            f.write(blob)


if __name__ == "__main__":
    write("input_fuzz", INPUT)
    write("host_fuzz", HOST)
    sys.exit(0)
