#!/usr/bin/env python3
# tests/toolchain/make_media.py OUT_DIR HEADER: the media guest's assets, made
# with Python's own modules: a chime as an 8-bit mono WAV at 11,025 Hz and a hum
# as a 16-bit stereo WAV at 22,050 Hz (both by the wave module), and a 24 x 16
# RGBA PNG with every kind of alpha (zlib). Each is written as OUT_DIR/<sha256>.bin,
# the asset's name, and HEADER defines the names for the guest.
import hashlib
import math
import os
import struct
import sys
import wave
import zlib


def wav(channels, width, rate, frames):
    path = os.path.join(out, "tmp.wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(frames)
    data = open(path, "rb").read()
    os.remove(path)
    return data


def png(width, height, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


out, header = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
chime = bytes(128 + int(100 * math.exp(-i / 1500) * math.sin(i * 2 * math.pi * 880 / 11025)) for i in range(5000))
hum = b"".join(struct.pack("<hh", int(6000 * math.sin(i * 2 * math.pi * 110 / 22050)),
                           int(6000 * math.sin(i * 2 * math.pi * 165 / 22050))) for i in range(2205))
assets = {
    "MEDIA_CHIME": wav(1, 1, 11025, chime),
    "MEDIA_HUM": wav(2, 2, 22050, hum),
    "MEDIA_SPRITE": png(24, 16, lambda x, y: (x * 10, y * 15, 200 - x * 8,
                                              0 if (x + y) % 7 == 0 else 255 if x < 12 else (x * 20) % 256)),
}
lines = ["/* made by tests/toolchain/make_media.py: the media guest's assets by name */"]
for name, data in assets.items():
    digest = hashlib.sha256(data).hexdigest()
    with open(os.path.join(out, digest + ".bin"), "wb") as f:
        f.write(data)
    lines.append('#define %s "%s"' % (name, digest))
with open(header, "w") as f:
    f.write("\n".join(lines) + "\n")
