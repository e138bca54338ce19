#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora (committed under fuzz/corpus/): small valid container files
of several versions, with and without loop audio and a held spectrum, and a few JSON and XML
texts near the guards' limits. Run from anywhere: python3 fuzz/make-seeds.py"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def compressed_int(v):
    raw = abs(v).to_bytes(4, "little").rstrip(b"\0")
    return bytes([len(raw) | (0x80 if v < 0 else 0)]) + raw


def var_int(v):
    return compressed_int(5) + b"\x01" + struct.pack("<i", v)


def var_double(v):
    return compressed_int(9) + b"\x04" + struct.pack("<d", v)


def var_string(s):
    b = s.encode() + b"\0"
    return compressed_int(len(b) + 1) + b"\x05" + b


def node(kind, props, children=()):
    out = kind.encode() + b"\0" + compressed_int(len(props))
    for name, value in props:
        out += name.encode() + b"\0" + value
    out += compressed_int(len(children))
    for child in children:
        out += child
    return out


STATE = node("KESTRIMON", [("schema", var_int(25))],
             [node("PARAM", [("id", var_string("evolvemix")), ("value", var_double(0.3))])])

SETTINGS_PER_VERSION = [0, 15, 16, 18, 18, 19, 20]


def loop_length(i, rate):
    return max(512, int(((i % 8) * 0.08 / 7 + 0.1) * rate))


def container(version, fish, rate, audio, held, state=STATE):
    settings = [0.3, 0.1, 0.5, 0.0, 0.0, 0.0, 0.0, 3.0, 0.5, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0,
                0.0, float(fish), 0.25, 0.0, 1.0 if held else 0.0]
    out = b"KTEBUF0" + str(version).encode()
    if version >= 3:
        out += struct.pack("<i", fish)
    out += struct.pack("<ddi", rate, 120.0, 7)
    out += struct.pack("<%df" % SETTINGS_PER_VERSION[version], *settings[:SETTINGS_PER_VERSION[version]])
    out += struct.pack("<i", len(state)) + state + bytes([1 if audio else 0])
    if audio:
        for i in range(fish):
            if version >= 4:
                out += b"\x01"
            if version >= 2:
                out += struct.pack("<I", 1000 + i)
            out += b"\x00" + struct.pack("<d", 0.25) + struct.pack("<3f", 0.5, 0.5, 0.5)
            out += struct.pack("<11f", *([0.1] * 11))
            length = loop_length(i, rate)
            out += struct.pack("<i", length)
            for c in range(16):
                out += struct.pack("<%df" % length, *(0.5 * math.sin(0.05 * (s + c)) for s in range(length)))
    if version == 6:
        out += bytes([1 if held else 0])
        if held:
            out += struct.pack("<i", 2048)
            for k in range(8200):
                out += struct.pack("<7f", 1.0, 0.5, 1.0, 0.0, 0.0, 1.0, (k % 1025) * rate / 2048)
    return out + struct.pack("<I", zlib.crc32(out))


def write(folder, name, data):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


write("container", "v6-preset", container(6, 64, 48000.0, False, False))
write("container", "v6-empty-state", container(6, 1, 44100.0, False, False, b""))
write("container", "v5-preset", container(5, 3, 96000.0, False, False))
write("container", "v6-one-fish-8k", container(6, 1, 8000.0, True, False, b""))
write("container", "v6-one-fish-held-8k", container(6, 1, 8000.0, True, True, b""))
write("container", "v3-one-fish-8k", container(3, 1, 8000.0, True, False))

write("json", "recent-sounds", '[\r\n  "/home/user/Presets/Glass.ktpreset",\r\n  "/home/user/Presets/Room.ktsound"\r\n]')
write("json", "descriptions", '{\r\n  "Glass.ktpreset": "Dark and \\"wide\\" \\u00e9",\r\n  "Room.ktsound": "x"\r\n}')
write("json", "factory-bank", '{"presets": [{"file": "Rooms/Hall.ktpreset", "category": "Rooms", "description": "A hall"}]}')
write("json", "nesting-32", "[" * 32 + "]" * 32)
write("json", "numbers", '[1, -2.5e3, 0.1, true, false, null, {"a": []}]')

write("xml", "sample-folders", '<?xml version="1.0" encoding="UTF-8"?>\r\n<SAMPLEFOLDERS selectionSet="1">\r\n'
      '  <FOLDER path="/home/user/Samples" active="1"/>\r\n</SAMPLEFOLDERS>\r\n')
write("xml", "comment-and-quotes", "<A x='a > b' y=\"<c>\"><!-- <B> --><B/>text &amp; more</A>")
write("xml", "depth-32", "".join("<e%d>" % i for i in range(32)) + "".join("</e%d>" % i for i in reversed(range(32))))
