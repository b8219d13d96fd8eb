#!/usr/bin/env python3
"""Writes the trace fuzzer's seeds of hostile traces, which no session leaves: a voice
bound 64 times to a gigabyte of data the trace does not hold, and to half a gigabyte;
two calls 10^15 microseconds apart; a call at 2^63 microseconds.
  trace_hostile_seeds.py CORPUS_DIR"""
import pathlib
import struct
import sys
import zlib

STARTUP, SHUTDOWN, ACTIVATE, ALLOCATE, START, SET_DATA = 2, 4, 6, 7, 9, 13


def header():
    h = b"KEV3DTRC" + struct.pack("<HHIIIIII", 1, 0, 40, 1, 64, 0, 44100, 2)
    return h + struct.pack("<I", zlib.crc32(h))


def frame(payload):
    return struct.pack("<II", len(payload), zlib.crc32(payload)) + payload


def call(entry, time_us, args=(), result=0, has_result=True):
    body = struct.pack("<BBBBIQBxxxI", 1, entry, len(args), 0, 1, time_us, 1 if has_result else 0,
                       result)
    return frame(body + b"".join(struct.pack("<I", a) for a in args))


def missing(length):
    t = header() + call(STARTUP, 0) + call(ACTIVATE, 0, [1]) + call(ALLOCATE, 0, result=1)
    for i in range(64):
        t += call(SET_DATA, 1000 * i, [1, 1, 1, length, 22050, 16, 1, i + 1, 0], 1)
    return t + call(START, 64000, [1], has_result=False)


def apart(time_us):
    return header() + call(STARTUP, 0) + call(SHUTDOWN, time_us)


def main():
    corpus = pathlib.Path(sys.argv[1])
    seeds = {
        "hostile_gigabytes_missing": missing(1 << 30),
        "hostile_half_gigabytes_missing": missing(1 << 29),
        "hostile_calls_ages_apart": apart(10**15),
        "hostile_call_at_the_end_of_time": apart(1 << 63),
    }
    for name, data in seeds.items():
        (corpus / name).write_bytes(data)


if __name__ == "__main__":
    main()
