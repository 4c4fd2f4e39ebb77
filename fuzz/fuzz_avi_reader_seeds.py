#!/usr/bin/env python3
"""Writes the small seed files of fuzz_avi_reader into fuzz/corpus/fuzz_avi_reader/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "fuzz_avi_reader")


def chunk(tag, data):
    return tag + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")


def lst(kind, body):
    return b"LIST" + struct.pack("<I", len(body) + 4) + kind + body


def strh(kind, handler, scale, rate, length):
    data = kind + handler + struct.pack("<IIIIIII", 0, 0, 0, scale, rate, 0, length)
    return chunk(b"strh", data + b"\0" * (56 - len(data)))


def avi(chunks, audio=True, index="file", nest=None, riff=b"RIFF", form=b"AVI "):
    frames = sum(1 for t, _ in chunks if t[2:3] == b"d")
    abytes = sum(len(d) for t, d in chunks if t[2:] == b"wb")
    hdrl = chunk(b"avih", b"\0" * 56)
    hdrl += lst(b"strl", strh(b"vids", b"MJPG", 1, 25, frames) +
                chunk(b"strf", struct.pack("<IiiHHII16x", 40, 8, 6, 1, 24, 0x47504A4D, 48)))
    if audio:
        hdrl += lst(b"strl", strh(b"auds", b"\0\0\0\0", 2, 16000, abytes // 2) +
                    chunk(b"strf", struct.pack("<HHIIHH", 1, 1, 8000, 16000, 2, 16)))
    head = riff + b"\0\0\0\0" + form + lst(b"hdrl", hdrl)
    movi_type = len(head) + 8
    body, inner, offsets = b"", b"", []
    for i, (tag, data) in enumerate(chunks):
        if nest is not None and i >= nest:
            offsets.append(4 + len(body) + 12 + len(inner))
            inner += chunk(tag, data)
        else:
            offsets.append(4 + len(body))
            body += chunk(tag, data)
    if inner:
        body += lst(b"rec ", inner)
    out = head + lst(b"movi", body)
    if index:
        base = movi_type if index == "file" else 0
        out += chunk(b"idx1", b"".join(struct.pack("<4sIII", t, 0x10, o + base, len(d))
                                       for (t, d), o in zip(chunks, offsets)))
    return out[:4] + struct.pack("<I", len(out) - 8) + out[8:]


def main():
    os.makedirs(OUT, exist_ok=True)
    cs = [(b"00db", b"\xff\xd8abc\xff\xd9"), (b"01wb", b"\1\2" * 8), (b"00dc", b"x" * 7),
          (b"01wb", b"\3\4" * 5), (b"00db", b"yz")]
    seeds = {
        "file_offsets.avi": avi(cs),
        "movi_offsets.avi": avi(cs, index="movi"),
        "no_index_nested.avi": avi(cs, index=None, nest=2),
        "lower_case_no_audio.avi": avi(cs[:1] + cs[2:3], audio=False, riff=b"riff", form=b"avi "),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
