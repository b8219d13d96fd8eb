#!/usr/bin/env python3
"""Writes the hand-made seeds of the provider fuzzer: whole lives written in the
fuzzer's program encoding (one operation byte, then its arguments)."""
import pathlib
import sys

ACTIVATE, DEACTIVATE, ALLOC, RELEASE, BIND, START, STOP, RESUME, END = range(9)
VOLUME, RATE, OFFSET, LOOPS, BLOCK, GET = 9, 10, 11, 12, 13, 14
DISTANCES, CONE, OBSTRUCTION, OCCLUSION, EOS = 15, 16, 17, 18, 19
PLACE, PLACE_GET, UPDATE, AUTO, SPEAKER, COUNT, CLOSE, MISC = 20, 21, 22, 23, 24, 25, 26, 27
TICK, UPDATER, CLOCK, CURSOR, FAIL, SHORT, PREF, HOST_DS, RELOAD = 28, 30, 31, 32, 33, 34, 35, 36, 37
METHODS = ["Buffer.Lock", "Buffer.Unlock", "Buffer.Play", "Buffer.Stop",
           "Buffer.SetCurrentPosition", "Buffer.GetCurrentPosition", "Buffer.QueryInterface",
           "Buffer.SetVolume", "Buffer.SetFrequency", "Buffer.Restore",
           "DirectSound.CreateSoundBuffer", "Primary.QueryInterface", "Buffer3D.SetPosition",
           "Listener.SetPosition", "Listener.CommitDeferredSettings",
           "DirectSound.SetSpeakerConfig"]
BITS = [8, 16]
RATES = [22050, 11025, 44100, 48000, 8000]


def bind(slot, bits, rate, length, variant=5):
    kind = BITS.index(bits) | RATES.index(rate) << 3
    out = [BIND, slot]
    if length > 0xFFFF:
        kind |= 0x80
        out += [kind, (length >> 2) & 0xFF, (length >> 10) & 0xFF, length & 3]
    else:
        out += [kind, length & 0xFF, length >> 8]
    return out + [variant]


def ticks(n, step=1):
    out = []
    for _ in range(n):
        out += [TICK, 0, step]  # one tick; every playing cursor moves (1 + step) * 4096
    return out


def fail(method, lost=False, forever=False, times=1):
    how = (1 if lost else 0) | (0x80 if forever else (times - 1) << 1)
    return [FAIL, METHODS.index(method), how]


def sound(slot, bits=8, rate=22050, length=1000):
    return [ALLOC, slot] + bind(slot, bits, rate, length) + [EOS, slot, slot, START, slot]


SEEDS = {
    "life_short_sample": [ACTIVATE] + sound(0) + ticks(40) + [DEACTIVATE],
    "life_long_16bit": [ACTIVATE] + sound(1, 16, 44100, 200000) + ticks(30) +
                       [STOP, 1] + ticks(2) + [RESUME, 1] + ticks(5) + [END, 1, RELEASE, 1, DEACTIVATE],
    "loop_block": [ACTIVATE, ALLOC, 2] + bind(2, 16, 22050, 30001) +
                  [LOOPS, 2, 3, BLOCK, 2, 0, 101, 0, 0, 200, 100, START, 2] + ticks(60),
    "loop_for_ever_offset": [ACTIVATE] + sound(3, 8, 11025, 5000) +
                            [LOOPS, 3, 0, OFFSET, 3, 0, 0x10, 0x27, RESUME, 3] + ticks(50) +
                            [OFFSET, 3, 250, 0xFF, 0xFF, 0xFF, 0xFF, RESUME, 3] + ticks(10),
    "lost_lock": [ACTIVATE] + fail("Buffer.Lock", lost=True, times=2) + sound(0) + ticks(40),
    "play_fails_for_ever": [ACTIVATE] + fail("Buffer.Play", forever=True) + sound(0) + ticks(6),
    "no_buffer": [ACTIVATE] + fail("DirectSound.CreateSoundBuffer") + sound(0) + ticks(6),
    "no_3d_interface": [ACTIVATE] + fail("Buffer.QueryInterface") + sound(0) + ticks(40),
    "cursor_unreadable": [ACTIVATE] + sound(0) + fail("Buffer.GetCurrentPosition", times=3) + ticks(10),
    "short_lock": [ACTIVATE] + sound(0, 16, 22050, 60000) + [SHORT, 0, 0x00, 0x20] + ticks(20),
    "no_listener": fail("Primary.QueryInterface") + [ACTIVATE, ACTIVATE] + sound(0) + ticks(3),
    "host_lock_toggled": [ACTIVATE] + sound(0) + [PREF, 0, 0] + ticks(10) + [PREF, 0, 1] + ticks(10),
    "wave_out_host": [PREF, 3, 1, PREF, 2, 0, ACTIVATE] + sound(0) + ticks(5),
    "host_without_directsound": [HOST_DS, ACTIVATE, ALLOC, 0] + bind(0, 8, 22050, 100) +
                                [SPEAKER, 1, 1, HOST_DS, ACTIVATE] + sound(1) + ticks(5),
    "after_deactivation": [ACTIVATE] + sound(0) + [DEACTIVATE, ALLOC, 4] + bind(4, 8, 22050, 100) +
                          [SPEAKER, 1, 2, START, 4, GET, 4, 3, ACTIVATE] + sound(5) + ticks(4),
    "placement": [ACTIVATE, ALLOC, 0] + bind(0, 8, 22050, 100) +
                 [PLACE, 0, 110, 120, 130, 0, PLACE, 3, 13, 14, 15, 1, 1,
                  PLACE, 0, 108, 100, 100, 2, PLACE, 0, 100, 100, 104, 3, 100, 104, 100,
                  AUTO, 0, 1, AUTO, 3, 1, UPDATER, UPDATER, UPDATE, 0, 120, UPDATE, 3, 13,
                  PLACE_GET, 0, 1, 0, PLACE_GET, 3, 0, 1, PLACE_GET, 4, 1, 2, PLACE_GET, 1, 1, 0],
    "loudness_and_cone": [ACTIVATE, ALLOC, 0] + bind(0, 16, 22050, 100) +
                         [VOLUME, 0, 5, VOLUME, 0, 11, VOLUME, 0, 10, VOLUME, 0, 200, 1, 2, 3,
                          CONE, 0, 120, 140, 70, CONE, 0, 13, 8, 7, CONE, 0, 9, 14, 0,
                          DISTANCES, 0, 200, 104, DISTANCES, 0, 13, 15, OBSTRUCTION, 0, 102,
                          OCCLUSION, 0, 104, GET, 0, 5, 1, GET, 0, 6, 1, GET, 0, 7, GET, 0, 8,
                          RATE, 0, 30, RATE, 0, 0, GET, 0, 1, GET, 0, 0],
    "bad_handles": [ACTIVATE] + [op for h in (8, 9, 10, 11, 12, 0x3C) for op in
                                 (START, h, STOP, h, RESUME, h, END, h, RELEASE, h, GET, h, 4,
                                  VOLUME, h, 3, EOS, 0, h, PLACE, h % 5, 1, 1, 1, 0)],
    "bad_sample_info": [ACTIVATE, ALLOC, 0, BIND, 0, 0, 10, 0, 0, BIND, 0, 0, 10, 0, 1, 2,
                        BIND, 0, 0, 10, 0, 2, 2, BIND, 0, 2, 10, 0, 5, BIND, 0, 5, 10, 0, 5,
                        BIND, 0, 7 << 3, 10, 0, 5, BIND, 0, 0, 0, 0, 5, BIND, 0, 0, 10, 0, 3, START, 0] + ticks(4),
    "sixteen_voices": [ACTIVATE] + [op for i in range(17) for op in [ALLOC, i % 8] + bind(i % 8, 8, 22050, 3000) +
                                    [START, i % 8]] + [COUNT] + ticks(20),
    "misc_entries": [MISC, 0, MISC, 1, MISC, 1, MISC, 2, MISC, 3, 5, MISC, 4, 1, 1, MISC, 5, 0, 1, 1,
                     MISC, 6, 0, MISC, 6, 1, ACTIVATE, SPEAKER, 1, 3, SPEAKER, 0, COUNT, CLOSE, 0, DEACTIVATE, DEACTIVATE],
    "clock_wrap": [CLOCK, 250, 0x00, 0xFF, 0xFF, 0xFF, ACTIVATE] + sound(0) + ticks(40),
    "unload_while_playing": [ACTIVATE] + sound(0) + ticks(2) + [RELOAD] + ticks(2) + [ACTIVATE] + sound(1) + ticks(3),
    "callback_restart": [ACTIVATE] + sound(0) + ticks(3) + [START, 0] + ticks(3) + [RESUME, 0] + ticks(40),
}


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent / "corpus")
    out.mkdir(parents=True, exist_ok=True)
    for name, program in SEEDS.items():
        (out / f"seed_{name}").write_bytes(bytes(b & 0xFF for b in program))


if __name__ == "__main__":
    main()
