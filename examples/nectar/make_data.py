#!/usr/bin/env python3
# examples/nectar/make_data.py FOLDER: writes the pictures and sounds of nectar
# into FOLDER (the build's data/ folder, packed beside the game's own levels.txt)
# with Python's own modules: sheet.png, nine 16 x 16 sprites in a row drawn with
# whole numbers only (so that the pixels are the same everywhere), and four WAV
# files: pickup (8-bit mono, 11,025 Hz), sting and hum (16-bit mono, 22,050 Hz;
# the hum is a whole number of waves, to loop) and done (16-bit stereo, 22,050 Hz).
import math
import os
import struct
import sys
import wave
import zlib

TILE = 16
# The sheet's sprites, in order: nectar.c names them by these positions.
SPRITES = ["grass", "hedge", "flower", "hive", "bee_up", "bee_down", "wasp_up", "wasp_down", "stem"]


def inside(x, y, cx, cy, rx, ry):
    """Whether the pixel (x, y) lies in the ellipse at (cx, cy) of radii rx, ry, all in half pixels."""
    dx, dy = 2 * x + 1 - cx, 2 * y + 1 - cy
    return dx * dx * ry * ry + dy * dy * rx * rx <= rx * rx * ry * ry


def grass(x, y):
    light = (x * 7 + y * 13) % 11 == 0
    return (78, 160, 70, 255) if light else (60, 138, 58, 255)


def hedge(x, y):
    if x in (0, 15) or y in (0, 15):
        return (22, 70, 34, 255)
    leaf = (x // 4 + y // 4) % 2 == 0
    return (36, 104, 48, 255) if leaf else (30, 90, 42, 255)


def stem(x, y):
    if x in (7, 8) and 9 <= y <= 15:
        return (40, 120, 40, 255)
    if inside(x, y, 22, 24, 6, 3) or inside(x, y, 10, 26, 6, 3):  # two leaves
        return (60, 150, 50, 255)
    return (0, 0, 0, 0)


def flower(x, y):
    if inside(x, y, 16, 13, 4, 4):
        return (250, 214, 60, 255)
    if inside(x, y, 16, 13, 12, 12):
        return (236, 110, 176, 255)
    if inside(x, y, 16, 13, 14, 14):  # a soft rim, half covering
        return (236, 110, 176, 128)
    return stem(x, y)


def hive(x, y):
    if inside(x, y, 16, 23, 5, 7) and y >= 9:
        return (60, 34, 10, 255)  # the door
    if inside(x, y, 16, 18, 26, 26) and y >= 2:
        band = (y // 3) % 2
        return (214, 160, 52, 255) if band else (182, 126, 36, 255)
    return (0, 0, 0, 0)


def insect(x, y, wings_up, body, stripe, eye):
    if inside(x, y, 25, 19, 2, 2):
        return eye
    if (x, y) == (2, 10):
        return stripe  # the sting
    if inside(x, y, 16, 21, 12, 7):
        return stripe if x in (5, 8) else body
    wing_y = 12 if wings_up else 16
    if inside(x, y, 13, wing_y, 5, 4) or inside(x, y, 19, wing_y, 5, 4):
        return (235, 245, 255, 150)  # wings, half seen through
    return (0, 0, 0, 0)


def bee(up):
    return lambda x, y: insect(x, y, up, (250, 204, 40, 255), (30, 24, 16, 255), (20, 20, 20, 255))


def wasp(up):
    return lambda x, y: insect(x, y, up, (240, 120, 30, 255), (24, 16, 10, 255), (200, 20, 20, 255))


DRAW = {"grass": grass, "hedge": hedge, "flower": flower, "hive": hive, "bee_up": bee(True), "bee_down": bee(False),
        "wasp_up": wasp(True), "wasp_down": wasp(False), "stem": stem}


def png(width, height, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def sheet(x, y):
    return DRAW[SPRITES[x // TILE]](x % TILE, y)


def write_wav(path, channels, width, rate, frames):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(frames)


def tone(rate, seconds, pitch, loud):
    """Samples of a tone whose pitch (Hz) and loudness (0..1) follow the functions of time given."""
    out, phase = [], 0.0
    for i in range(int(rate * seconds)):
        t = i / rate
        phase += 2 * math.pi * pitch(t) / rate
        out.append(loud(t) * math.sin(phase))
    return out


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "sheet.png"), "wb") as f:
        f.write(png(TILE * len(SPRITES), TILE, sheet))

    pickup = tone(11025, 0.12, lambda t: 880 + 6000 * t, lambda t: 1 - t / 0.12)
    write_wav(os.path.join(folder, "pickup.wav"), 1, 1, 11025, bytes(128 + int(90 * s) for s in pickup))

    sting = tone(22050, 0.35, lambda t: 420 - 700 * t, lambda t: 1 - t / 0.35)
    sting = [max(-1.0, min(1.0, 3 * s)) for s in sting]  # clipped: a buzz
    write_wav(os.path.join(folder, "sting.wav"), 1, 2, 22050, b"".join(struct.pack("<h", int(9000 * s)) for s in sting))

    notes = [523.25, 659.25, 783.99]
    done = []
    for n, pitch in enumerate(notes):
        part = tone(22050, 0.16, lambda t, p=pitch: p, lambda t: 1 - t / 0.2)
        pan = n / 2  # from the left to the right
        done += [(s * (1 - pan), s * pan + s * (1 - pan) / 2) for s in part]
    write_wav(os.path.join(folder, "done.wav"), 2, 2, 22050,
              b"".join(struct.pack("<hh", int(12000 * l), int(12000 * r)) for l, r in done))

    # 147 Hz is 150 samples a wave at 22,050 Hz: 70 waves loop without a click.
    hum = [math.sin(2 * math.pi * i / 150) + 0.4 * math.sin(2 * math.pi * i * 2 / 150) for i in range(150 * 70)]
    write_wav(os.path.join(folder, "hum.wav"), 1, 2, 22050, b"".join(struct.pack("<h", int(5000 * s)) for s in hum))


if __name__ == "__main__":
    main()
