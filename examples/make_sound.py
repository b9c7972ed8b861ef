#!/usr/bin/env python3
"""Writes examples/sound.wav, the sound example's sample: a tenth of a second (4800 frames) of 16-bit
stereo at 48000 Hz, a 440-Hz cosine of amplitude 12000 on the left and a 660-Hz cosine of amplitude
9000 on the right, so that the first frame is not silent and the sides differ."""
import math
import struct

RATE, FRAMES = 48000, 4800

data = b"".join(
    struct.pack("<hh", round(12000 * math.cos(2 * math.pi * 440 * i / RATE)),
                round(9000 * math.cos(2 * math.pi * 660 * i / RATE)))
    for i in range(FRAMES))
fmt = struct.pack("<HHIIHH", 1, 2, RATE, RATE * 4, 4, 16)
wave = (b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE" +
        b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)
with open(__file__.replace("make_sound.py", "sound.wav"), "wb") as f:
    f.write(wave)
