// Text descriptions of record file-system regions: the fixture writer for
// recovery cases and a dumper for reading saved images.
//
// A description is one statement per line ('#' starts a comment):
//   geometry blocks=8 size=1024     the region (first statement)
//   block N [header=V]              records follow from offset 4 of block
//                                   N; its header word is V (default 0);
//                                   blocks never named stay erased
//   at OFFSET                       the next record starts at this offset
//   root                            the root directory (handle 0, adopted)
//   rec  FIELDS                     a data record
//   db   FIELDS                     a database record
// Fields: handle=H, size=N (default: the data's length), data="text" or
// data=hex:0A0B..., name="text" (databases), next=A[,B] and child=A[,B]
// (the two link slots), head=H (DbHead), status=0xSSSS, and the words
// orphan (default: adopted), deleted, invalid. Numbers are decimal or 0x
// hexadecimal. A record may reach past its block (it is cut at the
// block's end).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tarnel::fs_image {

struct Region {
    std::uint32_t blockSize = 0;
    std::uint32_t blocks = 0;
    std::string bytes;
};

// Throws std::invalid_argument naming the line of a bad statement.
Region writeRegion(const std::string& description);

// The records of each block of `bytes` in the description's own terms.
std::string dumpRegion(const std::string& bytes, std::uint32_t blockSize);

} // namespace tarnel::fs_image
