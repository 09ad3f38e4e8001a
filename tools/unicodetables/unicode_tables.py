#!/usr/bin/env python3
"""Writes the constant Unicode 3.2 tables of the graphics library as C++.

    unicode_tables.py <UnicodeData.txt> <out.cpp>

General categories, combining classes and canonical decompositions come from
Python's unicodedata.ucd_3_2_0; simple case mappings from the given
UnicodeData.txt, kept only where both the character and its mapping are
assigned in 3.2, and only on letters (Lu, Ll, Lt).

Property ranges: every assigned code point gets a 16-bit code, a run of
unassigned code points takes the code of the assigned one after it, and
consecutive equal codes merge into one range {end (exclusive), code}.
Decompositions: {composite, first, second} for U+00C0..U+FFFF outside
U+3400..U+ABFF and the Hangul syllables, one level deep, sorted by
composite, with an index ordering them by (first << 16 | second).
"""
import sys
import unicodedata

UCD = unicodedata.ucd_3_2_0
CATEGORIES = ["Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Zs", "Zl", "Zp", "Cc", "Cf",
              "Cs", "Co", "Cn", "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So"]
LAST = 0x10FFFE  # the end of the last range


def category(cp):
    if 0xD800 <= cp <= 0xDFFF:
        return "Cs"
    return UCD.category(chr(cp))


def assigned(cp):
    return category(cp) != "Cn"


def case_mappings(path):
    """{cp: (upper, lower, title)} of letters, mappings assigned in 3.2."""
    maps = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            cp = int(fields[0], 16)
            if cp > 0x10FFFF or not assigned(cp) or category(cp) not in ("Lu", "Ll", "Lt"):
                continue

            def mapping(text):
                if not text:
                    return cp
                m = int(text, 16)
                return m if assigned(m) else cp

            upper, lower = mapping(fields[12]), mapping(fields[13])
            title = mapping(fields[14]) if fields[14] else upper
            if (upper, lower, title) != (cp, cp, cp):
                maps[cp] = (upper, lower, title)
    return maps


def signed_fits(value, bits):
    return -(1 << (bits - 1)) <= value < (1 << (bits - 1))


def code_of(cp, maps):
    cat = category(cp)
    k = CATEGORIES.index(cat)
    ccc = UCD.combining(chr(cp))
    if cp not in maps:
        return (k << 9) | ccc
    upper, lower, title = maps[cp]
    if cat == "Lu" and upper == cp and title == cp and lower == cp + 1 and ccc == 0:
        return (30 if cp % 2 == 0 else 31) << 9  # upper half of an alternating pair
    if cat == "Ll" and upper == cp - 1 and title == cp - 1 and lower == cp and ccc == 0:
        return (30 if cp % 2 == 1 else 31) << 9  # lower half of an alternating pair
    if cat == "Lu" and upper == cp and title == cp:
        # Kelvin and Angstrom signs do not fit 14 bits: the library answers
        # their mappings itself; the code keeps them ranges of their own.
        return 0x8000 | ((lower - cp) & 0x3FFF)
    if cat == "Ll" and lower == cp and title == upper and signed_fits(upper - cp, 14):
        return 0x4000 | ((upper - cp) & 0x3FFF)
    if cat == "Lu" and upper == cp:
        kind, d1, d0 = 0xE, title - cp, lower - cp
    elif cat == "Ll" and lower == cp:
        kind, d1, d0 = 0xD, title - cp, upper - cp
    elif cat == "Lt":
        kind, d1, d0 = 0xF, lower - cp, upper - cp
    else:
        raise SystemExit("U+%04X: no code form for %s %r" % (cp, cat, maps[cp]))
    if not (signed_fits(d1, 6) and signed_fits(d0, 6)):
        raise SystemExit("U+%04X: deltas %d, %d do not fit" % (cp, d1, d0))
    return (kind << 12) | ((d1 & 63) << 6) | (d0 & 63)


def ranges(maps):
    """[end, code] ranges; an unassigned run joins the range of the assigned
    code point after it, as each range covers from the previous end."""
    out = []
    for cp in range(LAST):
        if not assigned(cp):
            continue
        code = code_of(cp, maps)
        if out and out[-1][1] == code:
            out[-1][0] = cp + 1
        else:
            out.append([cp + 1, code])
    out[-1][0] = LAST
    return out


def decompositions():
    rows = []
    for cp in range(0xC0, 0x10000):
        if 0x3400 <= cp <= 0xABFF or 0xAC00 <= cp <= 0xD7A3 or 0xD800 <= cp <= 0xDFFF:
            continue
        d = UCD.decomposition(chr(cp))
        if not d or d.startswith("<"):
            continue
        parts = [int(x, 16) for x in d.split()]
        if len(parts) > 2 or any(p > 0xFFFF for p in parts):
            raise SystemExit("U+%04X: decomposition %s does not fit" % (cp, d))
        rows.append((cp, parts[0], parts[1] if len(parts) == 2 else 0))
    return rows


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    maps = case_mappings(sys.argv[1])
    table = ranges(maps)
    decomp = decompositions()
    index = sorted(range(len(decomp)), key=lambda i: (decomp[i][1] << 16) | decomp[i][2])
    with open(sys.argv[2], "w", encoding="ascii") as f:
        f.write("// Written by tools/unicodetables/unicode_tables.py; do not edit.\n")
        f.write('#include "jvm/graphics/UnicodeData.h"\n\nnamespace tarnel::jvm::unicode {\n\n')
        f.write("static_assert(kRangeCount == %d, \"the data gives %d ranges\");\n" % (len(table), len(table)))
        f.write("static_assert(kDecompositionCount == %d, \"the data gives %d decompositions\");\n\n" % (len(decomp), len(decomp)))
        f.write("const CharRange kCharRanges[] = {\n")
        for end, code in table:
            f.write("    {0x%X, 0x%04X, 0},\n" % (end, code))
        f.write("};\n\nconst Decomposition kDecompositions[] = {\n")
        for c, a, b in decomp:
            f.write("    {0x%04X, 0x%04X, 0x%04X},\n" % (c, a, b))
        f.write("};\n\nconst std::uint16_t kCompositionIndex[] = {\n")
        for i in range(0, len(index), 12):
            f.write("    " + ", ".join(str(x) for x in index[i:i + 12]) + ",\n")
        f.write("};\n\n} // namespace tarnel::jvm::unicode\n")
    print("%d ranges, %d decompositions (%d to one character)" %
          (len(table), len(decomp), sum(1 for r in decomp if r[2] == 0)))


if __name__ == "__main__":
    main()
