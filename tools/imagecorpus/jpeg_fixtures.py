#!/usr/bin/env python3
"""Writes the hand-made JPEG fixtures of tests/fixtures/images.

Each file shows one edge case or one refused layout of the JPEG decoder and
is named after it. All use the same small tables: a quantisation table of
ones (or another constant), a DC table of 16 five-bit codes (code s is the
size s, 0-15; 11111 is no code) and an AC table of 255 eight-bit codes (code
v is the symbol v; 11111111 is no code). Run from anywhere:
    tools/imagecorpus/jpeg_fixtures.py [folder]
"""
import os
import struct
import sys


def seg(m, body):
    return bytes([0xFF, m]) + struct.pack('>H', len(body) + 2) + body


def dqt(tid=0, q=1, length=None):
    body = bytes([tid]) + bytes([q] * 64)
    s = seg(0xDB, body)
    if length is not None:
        s = s[:2] + struct.pack('>H', length) + s[4:]
    return s


DC_COUNTS = [0, 0, 0, 0, 16] + [0] * 11
DC_SYMBOLS = list(range(16))
AC_COUNTS = [0] * 7 + [255] + [0] * 8
AC_SYMBOLS = list(range(255))


def dht(tc, th, counts=None, symbols=None, length=None):
    if counts is None:
        counts, symbols = (DC_COUNTS, DC_SYMBOLS) if tc == 0 else (AC_COUNTS, AC_SYMBOLS)
    s = seg(0xC4, bytes([tc << 4 | th]) + bytes(counts) + bytes(symbols))
    if length is not None:
        s = s[:2] + struct.pack('>H', length) + s[4:]
    return s


TABLES = None


def tables(q=1):
    return dqt(0, q) + dht(0, 0) + dht(1, 0)


def sof(w, h, comps=((1, 0x11, 0),), marker=0xC0, nf=None):
    body = bytes([8]) + struct.pack('>HH', h, w) + bytes([len(comps) if nf is None else nf])
    for c in comps:
        body += bytes(c)
    return seg(marker, body)


def sos(comps=((1, 0x00),), ss=0, se=63, ahal=0):
    body = bytes([len(comps)])
    for c in comps:
        body += bytes(c)
    return seg(0xDA, body + bytes([ss, se, ahal]))


def dri(n, length=4):
    return bytes([0xFF, 0xDD]) + struct.pack('>HH', length, n) + (b'\0' if length == 5 else b'')


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def size(v):
        n = 0
        a = abs(v)
        while a:
            n += 1
            a >>= 1
        return n

    def dc(self, diff, size=None):
        s = Bits.size(diff) if size is None else size
        self.put(s, 5)
        if s:
            self.put(diff if diff > 0 else diff + (1 << s) - 1, s)

    def ac(self, run, value):
        s = Bits.size(value)
        self.put(run << 4 | s, 8)
        self.put(value if value > 0 else value + (1 << s) - 1, s)

    def symbol(self, rs, extra=0, n=0):
        self.put(rs, 8)
        self.put(extra, n)

    def eob(self):
        self.put(0, 8)

    def data(self):
        bits = self.bits + [1] * (-len(self.bits) % 8)
        out = bytearray()
        for i in range(0, len(bits), 8):
            b = 0
            for bit in bits[i:i + 8]:
                b = b << 1 | bit
            out.append(b)
            if b == 0xFF:
                out.append(0)
        return bytes(out)


SOI = b'\xFF\xD8'
EOI = b'\xFF\xD9'
JFIF = seg(0xE0, b'JFIF\0\x01\x01\0\0\x01\0\x01\0\0')  # length 16


def grey(w, h, data, head=JFIF, q=1, extra=b'', scan=None, marker=0xC0):
    return SOI + head + tables(q) + extra + sof(w, h, marker=marker) + (scan or sos()) + data + EOI


def blocks(*dcs):
    """DC-only blocks of one grey scan."""
    b = Bits()
    prev = 0
    for v in dcs:
        b.dc(v - prev)
        b.eob()
        prev = v
    return b.data()


def colour3(w, h, sampling=(0x11, 0x11, 0x11), marker=0xC0):
    return sof(w, h, ((1, sampling[0], 0), (2, sampling[1], 0), (3, sampling[2], 0)), marker=marker)


def three_scans(layouts):
    """A 3-component 8x8 sequential frame with the given scans (lists of ids)."""
    out = SOI + JFIF + tables() + colour3(8, 8)
    for ids in layouts:
        b = Bits()
        for _ in ids:
            b.dc(0)
            b.eob()
        out += sos(tuple((i, 0x00) for i in ids)) + b.data()
    return out + EOI


def progressive_grey(w, h, scans):
    out = SOI + JFIF + tables() + sof(w, h, marker=0xC2)
    for header, data in scans:
        out += header + data
    return out + EOI


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'fixtures', 'images')
    f = {}
    one = blocks(40)

    # Header cases.
    f['jpeg-arithmetic-frame-c9.jpg'] = SOI + JFIF + dqt() + sof(16, 8, marker=0xC9) + sos() + b'\x12\x34' + EOI
    f['jpeg-lossless-frame-c3.jpg'] = SOI + JFIF + tables() + sof(16, 8, marker=0xC3) + sos() + b'\x12\x34' + EOI
    f['jpeg-exif-header.jpg'] = grey(8, 8, one, head=seg(0xE1, b'Exif\0\0' + bytes(20)))
    f['jpeg-spiff-header.jpg'] = grey(8, 8, one, head=seg(0xE8, b'SPIFF\0' + bytes(10)))
    f['jpeg-jfif-app0-length-16.jpg'] = grey(8, 8, one)
    f['jpeg-app-segment-shorter-than-its-fields.jpg'] = grey(8, 8, one, head=JFIF + seg(0xE0, b'JF'))
    f['jpeg-vertical-factor-3.jpg'] = SOI + JFIF + tables() + sof(8, 8, ((1, 0x13, 0),)) + sos() + one + EOI
    f['jpeg-vertical-factor-0.jpg'] = SOI + JFIF + tables() + sof(8, 8, ((1, 0x10, 0),)) + sos() + one + EOI
    f['jpeg-restart-segment-length-5.jpg'] = grey(8, 8, one, extra=dri(1, 5))
    # Huffman tables: two codes of length 1 and one of length 2 do not fit.
    f['jpeg-huffman-codes-overfull.jpg'] = grey(8, 8, one, extra=dht(0, 1, [2, 1] + [0] * 14, [0, 1, 2]))

    # Restart markers: two 8x8 blocks with an interval of 1.
    def restart(marker_bytes):
        b1, b2 = Bits(), Bits()
        b1.dc(40)
        b1.eob()
        b2.dc(-40)  # the predictor is 0 again after the marker
        b2.eob()
        return grey(16, 8, b1.data() + marker_bytes + b2.data(), extra=dri(1))
    f['jpeg-restart-rst0.jpg'] = restart(b'\xFF\xD0')
    f['jpeg-restart-out-of-order-rst1.jpg'] = restart(b'\xFF\xD1')
    f['jpeg-restart-fill-bytes.jpg'] = restart(b'\xFF\xFF\xFF\xD0')

    # Progressive scan headers.
    dc = Bits()
    dc.dc(0)
    f['jpeg-progressive-ss1-se0.jpg'] = progressive_grey(8, 8, [(sos(ss=0, se=0), dc.data()),
                                                               (sos(ss=1, se=0), b'\0')])
    f['jpeg-progressive-ah2-al0.jpg'] = progressive_grey(8, 8, [(sos(ss=0, se=0, ahal=0x20), dc.data())])

    # Reconstruction: DC-only blocks with d x q = 8, -8, -16 and 1016.
    f['jpeg-dc-only-blocks.jpg'] = grey(32, 8, blocks(8, -8, -16, 1016))
    # 12 x 8: the second MCU column is partial.
    f['jpeg-partial-mcu-column.jpg'] = grey(12, 8, blocks(100, -100))

    # Scan decoders: the second MCU row holds a code the table does not have.
    b = Bits()
    b.dc(10)
    b.eob()
    b.put(31, 5)
    f['jpeg-bad-code-in-bottom-half.jpg'] = grey(8, 16, b.data())
    f['jpeg-three-component-scan-plus-another.jpg'] = three_scans([[1, 2, 3], [1]])
    f['jpeg-multi-scan-missing-component.jpg'] = three_scans([[1], [2]])
    f['jpeg-multi-scan-doubled-component.jpg'] = three_scans([[1], [2], [3], [2]])
    f['jpeg-multi-scan-two-components.jpg'] = (SOI + JFIF + tables() + sof(8, 8, ((1, 0x11, 0), (2, 0x11, 0))) +
                                               sos(((1, 0),)) + blocks(0) + sos(((2, 0),)) + blocks(0) + EOI)
    f['jpeg-partial-sequential-scan.jpg'] = three_scans([[1, 2]])
    # Progressive colour: DC of all three, an AC scan of two components.
    pdc = Bits()
    for _ in range(3):
        pdc.dc(0)
    f['jpeg-progressive-two-component-ac-scan.jpg'] = (
        SOI + JFIF + tables() + colour3(8, 8, marker=0xC2) + sos(((1, 0), (2, 0), (3, 0)), 0, 0) + pdc.data() +
        sos(((1, 0), (2, 0)), 1, 63) + b'\0' + EOI)
    # An end-of-band run of the first row's block covers the second row's.
    dcs = Bits()
    dcs.dc(20)
    dcs.dc(-40)
    ac = Bits()
    ac.symbol(0x10, 0, 1)  # EOBRUN: 2^1 + 0 - 1 = 1 more block
    f['jpeg-end-of-band-run-across-rows.jpg'] = progressive_grey(8, 16, [(sos(ss=0, se=0), dcs.data()),
                                                                         (sos(ss=1, se=63), ac.data())])
    # Colour progressive whose chroma AC scan holds a code the table lacks.
    bad = Bits()
    bad.put(0xFF, 8)
    good = Bits()
    good.eob()
    f['jpeg-progressive-bad-chroma-ac.jpg'] = (
        SOI + JFIF + tables() + colour3(8, 8, marker=0xC2) + sos(((1, 0), (2, 0), (3, 0)), 0, 0) + pdc.data() +
        sos(((1, 0),), 1, 63) + good.data() + sos(((2, 0),), 1, 63) + bad.data() + EOI)

    # Faults: table ids.
    f['jpeg-quant-table-id-5.jpg'] = grey(8, 8, one, extra=dqt(5))
    f['jpeg-component-quant-id-4.jpg'] = SOI + JFIF + tables() + sof(8, 8, ((1, 0x11, 4),)) + sos() + one + EOI
    # Empty headers.
    f['jpeg-no-frame-components.jpg'] = SOI + JFIF + tables() + sof(8, 8, (), nf=0) + sos() + one + EOI
    f['jpeg-no-scan-components.jpg'] = SOI + JFIF + tables() + sof(8, 8) + seg(0xDA, bytes([0, 0, 63, 0])) + one + EOI
    f['jpeg-zero-height-frame.jpg'] = grey(8, 0, one).replace(sof(8, 0), sof(8, 0))
    # Huffman decoding and the coefficient index.
    b = Bits()
    b.put(31, 5)
    f['jpeg-unknown-huffman-code.jpg'] = grey(8, 8, b.data())
    b = Bits()
    b.put(16, 5)
    b.put(0, 16)
    f['jpeg-dc-size-16.jpg'] = grey(8, 8, b.data(), extra=dht(0, 0, [0, 0, 0, 0, 17] + [0] * 11, list(range(17))))
    b = Bits()
    b.dc(0)
    b.ac(14, 5)   # k 1 + 14 = 15
    b.ac(15, 5)   # k 16 + 15 = 31
    b.ac(15, 5)   # 47
    b.ac(15, 5)   # 63
    f['jpeg-sequential-run-to-63.jpg'] = grey(8, 8, b.data())  # fills the last place: decodes
    b = Bits()
    b.dc(0)
    b.ac(14, 5)
    b.ac(15, 5)
    b.ac(15, 5)
    b.ac(0, 5)    # 48
    b.ac(15, 5)   # 49 + 15 = 64: past the block
    f['jpeg-sequential-run-past-63.jpg'] = grey(8, 8, b.data())
    b = Bits()
    b.ac(9, 3)    # k 1 + 9 = 10 > Se 5
    f['jpeg-progressive-run-past-se.jpg'] = progressive_grey(8, 8, [(sos(ss=0, se=0), dc.data()),
                                                                    (sos(ss=1, se=5), b.data())])
    first = Bits()
    first.ac(0, 1)  # coefficient 1 = 1 << Al (Al = 1)
    first.eob()
    refine = Bits()
    refine.symbol(0x51)  # a new coefficient after five zeros: past Se 3
    refine.put(1, 1)
    refine.put(0, 8)
    f['jpeg-refinement-run-past-se.jpg'] = progressive_grey(8, 8, [
        (sos(ss=0, se=0), dc.data()), (sos(ss=1, se=3, ahal=0x01), first.data()),
        (sos(ss=1, se=3, ahal=0x10), refine.data())])
    # Progressive colour with AC scans for component 1 only: the others use
    # their frame table and decode.
    f['jpeg-progressive-no-ac-for-chroma.jpg'] = (
        SOI + JFIF + dqt(0, 2) + dht(0, 0) + dht(1, 0) + colour3(8, 8, marker=0xC2) +
        sos(((1, 0), (2, 0), (3, 0)), 0, 0) + pdc.data() + sos(((1, 0),), 1, 63) + good.data() + EOI)
    # Segment lengths shorter than their contents.
    f['jpeg-short-huffman-segment.jpg'] = grey(8, 8, one, extra=dht(0, 1, length=20))
    f['jpeg-short-quant-segment.jpg'] = grey(8, 8, one, extra=dqt(1, 1, length=40))
    # Extreme coefficients: DC and AC values of 15 bits with q = 255.
    b = Bits()
    b.dc(-32767, 15)
    for k in range(63):
        b.ac(0, 32767 if k % 2 else -32767)
    f['jpeg-extreme-coefficients.jpg'] = grey(8, 8, b.data(), q=255)

    for name, data in f.items():
        with open(os.path.join(folder, name), 'wb') as out:
            out.write(data)


if __name__ == '__main__':
    main()
