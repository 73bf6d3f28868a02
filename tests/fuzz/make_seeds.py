#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_map_transform (corpus-map), fuzz_map_details (corpus-details)
and fuzz_list_files (corpus-lists).

Tile k of the fuzz target's archive and index is 1024 bytes of value k + 1: tiles 0..3 can be
fetched, 4..9 are known to the index but cannot be fetched.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
POLY = 0xEDB83BE672D18320
TABLE = []
for i in range(256):
    v = i
    for _ in range(8):
        v = (v >> 1) ^ POLY if v & 1 else v >> 1
    TABLE.append(v)


def crc64(data):
    crc = 0xFFFFFFFFFFFFFFFF
    for b in data:
        crc = TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc


def tile(k):
    return bytes([k + 1]) * 1024


UNIQUE = bytes((i * 7 + 3) % 251 for i in range(1024))


def tnt(tiles, tail=b"", offset=64, count=None, pad=b""):
    header = bytearray(64)
    struct.pack_into("<Ii", header, 20, offset, len(tiles) if count is None else count)
    return bytes(header) + pad + b"".join(tiles) + tail


def packed(tiles, tail=b"", raw=()):
    out = tnt(tiles[:1], count=len(tiles))
    for n, t in enumerate(tiles[1:], 1):
        out += (bytes(8) + t) if n in raw else struct.pack("<Q", crc64(t))
    return out + tail


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


maps = os.path.join(HERE, "corpus-map")
known = [tile(k) for k in range(4)]
write(maps, "known", tnt(known + [UNIQUE], tail=b"END"))
write(maps, "unfetchable", tnt([tile(0), tile(4), tile(5), tile(6), tile(7), tile(8), tile(9)]))
write(maps, "offset", tnt(known, offset=100, pad=b"\xAA" * 36, tail=b"\x01\x02"))
write(maps, "past-end", tnt(known, count=9))
write(maps, "no-tiles", tnt([], tail=b"x" * 40, count=0))
write(maps, "short", b"\x00" * 30)
write(maps, "packed", packed(known + [UNIQUE], tail=b"END", raw=(4,)))
write(maps, "packed-unknown", packed([tile(0), tile(4), UNIQUE, tile(3)], raw=()))



def with_minimap(header_and_tiles, tiles_end, width, height, shown):
    """A map (or its packed form) followed by a minimap of width x height, the top-left
    shown x shown holding a picture and the rest the padding 0xDD. The header's minimap
    offset is where it lies in the map before packing."""
    out = bytearray(header_and_tiles)
    struct.pack_into("<I", out, 0, 0x2000)
    struct.pack_into("<I", out, 40, tiles_end)
    out += struct.pack("<II", width, height)
    for y in range(height):
        out += bytes((x * 7 + y * 13) % 200 if x < shown and y < shown else 0xDD
                     for x in range(width))
    return bytes(out)


details = os.path.join(HERE, "corpus-details")
three = [tile(0), UNIQUE, tile(1)]
plain = tnt(three)
write(details, "minimap", with_minimap(plain, len(plain), 64, 64, 40))
pk = packed(three, raw=(1,))
write(details, "packed-minimap", with_minimap(pk, len(plain), 48, 48, 48))
write(details, "ota", b"// a map\r\n[GlobalHeader]\r\n{\r\nmissionname=Two Rivers;\r\n"
      b"NumPlayers=2, 4; /* c */\r\n[Schema 0]{planet=Moon;}\r\nplanet=Green Planet;\r\n}\r\n")

lists = os.path.join(HERE, "corpus-lists")
write(lists, "lines", b"C:\\Games\\TA\\rev31.gp3\r\n\r\nmaps.ufo\rother.hpi\nlast")
write(lists, "empty-lines", b"\n\r\n\r\r\n\n")
records = b""
for k in range(6):
    records += struct.pack("<QiiH", crc64(tile(k % 4)), 1, k, k % 3)
write(lists, "records", records + b"\x01\x02\x03")
write(lists, "one-record", struct.pack("<QiiH", 0, -1, 0x7FFFFFFF, 0xFFFF))
