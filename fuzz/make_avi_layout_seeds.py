#!/usr/bin/env python3
# Writes seeds of fuzz_avi_input and fuzz_avi_reader (a few KB each) in the layouts other
# writers and recorders leave: a small file ffmpeg makes, its chunks laid out again with
# empty "movi" lists beside the real one, placeholder sizes, odd chunks without their pad
# byte, a short "movi" size, an XSUB-like subtitle stream before the video, zeros over a
# chunk's, the "movi" list's or idx1's header, and two files joined.
import os, struct, subprocess, sys, tempfile

here = os.path.dirname(os.path.abspath(__file__))
targets = [os.path.join(here, "corpus", t) for t in ("fuzz_avi_input", "fuzz_avi_reader")]

def chunk(cid, data, pad=True, size=None):
    out = cid + struct.pack("<I", len(data) if size is None else size) + data
    return out + (b"\0" if pad and len(data) & 1 else b"")

def split(b):
    """Bytes before the "movi" list, and its chunks with their idx1 flags."""
    pos, end, head, chunks, flags = 12, len(b), b"", [], []
    while pos + 8 <= end:
        cid, size = b[pos:pos + 4], struct.unpack("<I", b[pos + 4:pos + 8])[0]
        if cid == b"LIST" and b[pos + 8:pos + 12] == b"movi":
            head = b[:pos]
            at = pos + 12
            while at + 8 <= pos + 8 + size:
                c, n = b[at:at + 4], struct.unpack("<I", b[at + 4:at + 8])[0]
                chunks.append([c, b[at + 8:at + 8 + n], 0])
                at += 8 + n + (n & 1)
        elif cid == b"idx1":
            flags = [struct.unpack("<I", b[i + 4:i + 8])[0] for i in range(pos + 8, pos + 8 + size, 16)]
        pos += 8 + size + (size & 1)
    for c, f in zip(chunks, flags):
        c[2] = f
    return head, chunks

def lay_out(head, chunks, before=0, after=0, movi=None, riff=None, short=0, pad=True, index=True, absolute=False):
    out = bytearray(head)
    empty = chunk(b"LIST", b"movi")
    first = len(out) + 8
    out += empty * before
    real = len(out) + 8
    body, idx = bytearray(b"movi"), bytearray()
    for cid, data, flags in chunks:
        at = real + len(body)
        idx += cid + struct.pack("<III", flags, at if absolute else at - first, len(data))
        body += chunk(cid, data, pad)
    out += chunk(b"LIST", bytes(body), True, len(body) - short if movi is None else movi)
    out += empty * after
    if index:
        out += chunk(b"idx1", bytes(idx))
    struct.pack_into("<I", out, 4, len(out) - 8 if riff is None else riff)
    return bytes(out)

def damaged(data, at, n):
    """data with n zero bytes from at on, as a bad sector leaves it."""
    out = bytearray(data)
    out[at:at + n] = bytes(min(n, len(out) - at))
    return bytes(out)

def joined(data):
    return data + data

def subtitle_first(head, chunks):
    avih = head.find(b"avih")
    hdrl = head.find(b"hdrl") - 8
    strh = b"vidsDXSB" + struct.pack("<12I", 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0)
    strf = struct.pack("<IiiHH", 40, 16, 16, 1, 24) + b"DXSB" + bytes(20)
    strl = chunk(b"LIST", b"strl" + chunk(b"strh", strh) + chunk(b"strf", strf))
    cut = avih + 8 + 56
    h = bytearray(head[:cut] + strl + head[cut:])
    struct.pack_into("<I", h, hdrl + 4, struct.unpack("<I", h[hdrl + 4:hdrl + 8])[0] + len(strl))
    struct.pack_into("<I", h, avih + 8 + 24, struct.unpack("<I", h[avih + 32:avih + 36])[0] + 1)
    moved = [[c[:1] + bytes([c[1] + 1]) + c[2:], d, f] for c, d, f in chunks]
    text = b"[00:00:00.200-00:00:00.800]"
    return bytes(h), [[b"00sb", text + bytes(64 - len(text)), 0x10]] + moved

def main():
    with tempfile.TemporaryDirectory() as tmp:
        base = os.path.join(tmp, "base.avi")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=16x16:rate=5", "-f", "lavfi", "-i", "sine=d=0.6:sample_rate=4000",
                        "-frames:v", "3", "-c:v", "mjpeg", "-af", "asetnsamples=n=401", "-c:a", "pcm_u8",
                        "-ac", "1", base], check=True)
        head, chunks = split(open(base, "rb").read())
        seeds = {
            "layout_empty_movi_before.avi": lay_out(head, chunks, before=3, movi=4),
            "layout_empty_movi_after.avi": lay_out(head, chunks, after=3, movi=4),
            "layout_movi_size_0.avi": lay_out(head, chunks, movi=0),
            "layout_recorder_sizes_0.avi": lay_out(head, chunks[:5], movi=0, riff=0, index=False),
            "layout_unpadded_index.avi": lay_out(head, chunks, pad=False),
            "layout_unpadded_absolute_index.avi": lay_out(head, chunks, pad=False, absolute=True),
            "layout_unpadded.avi": lay_out(head, chunks, pad=False, index=False),
            "layout_short_movi_index.avi": lay_out(head, chunks, short=600),
            "layout_subtitle_first.avi": lay_out(*subtitle_first(head, chunks)),
        }
        whole = lay_out(head, chunks)
        movi = whole.find(b"movi") - 8
        second = movi + 12 + 8 + len(chunks[0][1]) + (len(chunks[0][1]) & 1)
        seeds.update({
            "layout_zeroed_chunk_header.avi": damaged(whole, second, 8),
            "layout_zeroed_chunk_header_no_index.avi": damaged(lay_out(head, chunks, index=False), second, 8),
            "layout_zeroed_movi_header.avi": damaged(whole, movi, 12),
            "layout_zeroed_index_header.avi": damaged(whole, whole.find(b"idx1"), 8),
            "layout_joined.avi": joined(whole),
        })
        for folder in targets:
            os.makedirs(folder, exist_ok=True)
            for name, data in seeds.items():
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)

if __name__ == "__main__":
    sys.exit(main())
