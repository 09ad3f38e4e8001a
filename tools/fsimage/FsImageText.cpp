/*
 * Builds the bytes of a flash region from a line-based description, and prints such bytes back in
 * the same statements. writeRegion works with a running position: geometry fills the region with
 * 0xFF, block writes a header and moves to offset 4, at moves within the block, and a record is
 * written at the position and pushes it on. dumpRegion walks the blocks with the same field
 * offsets and size rounding, so a change to the record layout has to be made in both.
 */
#include "FsImageText.h"

#include "platform/ByteReader.h"

#include <cstring>
#include <iomanip>
#include <sstream>
#include <vector>

namespace tarnel::fs_image {

namespace {

struct Token {
    std::string key;
    std::string value;
};

// Splits a line into key=value tokens; a bare word such as block or 3 is a key with an empty
// value. Only a blank separates, and '#' starts a comment only where a token would begin, so a#b
// is one key. A quoted value may hold blanks and '#', but has no escape for a quote.
std::vector<Token> tokens(const std::string& line, int number) {
    std::vector<Token> result;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') {
            ++i;
        }
        if (i >= line.size() || line[i] == '#') {
            break;
        }
        Token token;
        while (i < line.size() && line[i] != ' ' && line[i] != '=') {
            token.key += line[i++];
        }
        if (i < line.size() && line[i] == '=') {
            ++i;
            if (i < line.size() && line[i] == '"') {
                std::size_t end = line.find('"', i + 1);
                if (end == std::string::npos) {
                    throw std::invalid_argument("line " + std::to_string(number) + ": unterminated text");
                }
                token.value = line.substr(i + 1, end - i - 1);
                i = end + 1;
            } else {
                while (i < line.size() && line[i] != ' ') {
                    token.value += line[i++];
                }
            }
        }
        result.push_back(token);
    }
    return result;
}

// Accepts decimal, 0x hex and octal with a leading 0, up to 32 bits. The inner throw only leads to
// the handler, which words all failures alike and adds the line.
std::uint32_t number(const std::string& text, int line) {
    try {
        std::size_t used = 0;
        unsigned long value = std::stoul(text, &used, 0);
        if (used != text.size() || value > 0xFFFFFFFFul) {
            throw std::invalid_argument(text);
        }
        return static_cast<std::uint32_t>(value);
    } catch (const std::exception&) {
        throw std::invalid_argument("line " + std::to_string(line) + ": bad number \"" + text + "\"");
    }
}

std::string hexBytes(const std::string& text, int line) {
    if (text.size() % 2 != 0) {
        throw std::invalid_argument("line " + std::to_string(line) + ": odd number of hex digits");
    }
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        bytes += static_cast<char>(number("0x" + text.substr(i, 2), line));
    }
    return bytes;
}

// Stores the low byte first and drops a byte that would fall at or beyond limit. Callers pass the
// end of the block, so a record that runs over is cut off and does not spill into the next block.
void put16(std::string& bytes, std::size_t at, std::uint16_t value, std::size_t limit) {
    for (int i = 0; i < 2; ++i) {
        if (at + i < limit) {
            bytes[at + i] = static_cast<char>(value >> (8 * i));
        }
    }
}

void put32(std::string& bytes, std::size_t at, std::uint32_t value, std::size_t limit) {
    put16(bytes, at, static_cast<std::uint16_t>(value), limit);
    put16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16), limit);
}

// With a single number the second slot keeps what the caller put there: next=5 gives 5 and 0xFFFF.
// Without a comma, substr with npos takes the whole text.
void links(const std::string& text, std::uint16_t (&slots)[2], int line) {
    std::size_t comma = text.find(',');
    slots[0] = static_cast<std::uint16_t>(number(text.substr(0, comma), line));
    if (comma != std::string::npos) {
        slots[1] = static_cast<std::uint16_t>(number(text.substr(comma + 1), line));
    }
}

// Uses a stream of its own, so the hex and fill settings do not leak into the caller's output.
// hex(42, 4) gives 0x002A.
std::string hex(std::uint32_t value, int width) {
    std::ostringstream out;
    out << "0x" << std::uppercase << std::hex << std::setw(width) << std::setfill('0') << value;
    return out.str();
}

} // namespace

// Statements depend on those before them: geometry sizes the buffer, block chooses where records
// go, and only then are at and records accepted. A record may contradict itself, for instance with
// a size unlike its data, because explicit fields are written as given.
Region writeRegion(const std::string& description) {
    Region region;
    std::istringstream in(description);
    std::string line;
    int lineNumber = 0;
    std::size_t block = 0;
    std::size_t offset = 0;
    bool inBlock = false;
    while (std::getline(in, line)) {
        ++lineNumber;
        std::vector<Token> words = tokens(line, lineNumber);
        if (words.empty()) {
            continue;
        }
        const std::string& statement = words[0].key;
        auto fail = [&](const std::string& why) {
            throw std::invalid_argument("line " + std::to_string(lineNumber) + ": " + why);
        };
        if (statement == "geometry") {
            for (std::size_t i = 1; i < words.size(); ++i) {
                if (words[i].key == "blocks") {
                    region.blocks = number(words[i].value, lineNumber);
                } else if (words[i].key == "size") {
                    region.blockSize = number(words[i].value, lineNumber);
                } else {
                    fail("unknown geometry field " + words[i].key);
                }
            }
            // Blocks and records are aligned to 4 bytes, and 32 leaves room for the block header
            // and a 16-byte record header. This also keeps bytes non-empty, which is the sign
            // below that a geometry was given.
            if (region.blocks == 0 || region.blocks > 252 || region.blockSize < 32 || region.blockSize % 4 != 0 ||
                region.blockSize > (1u << 20)) {
                fail("bad geometry");
            }
            region.bytes.assign(std::size_t(region.blocks) * region.blockSize, '\xFF');
            continue;
        }
        if (region.bytes.empty()) {
            fail("the geometry comes first");
        }
        if (statement == "block") {
            if (words.size() < 2) {
                fail("block needs a number");
            }
            block = number(words[1].key, lineNumber);
            if (block >= region.blocks) {
                fail("no such block");
            }
            std::uint32_t header = 0;
            for (std::size_t i = 2; i < words.size(); ++i) {
                if (words[i].key != "header") {
                    fail("unknown block field " + words[i].key);
                }
                header = number(words[i].value, lineNumber);
            }
            // The header takes the first 4 bytes of the block, so records begin at offset 4.
            put32(region.bytes, block * region.blockSize, header, region.bytes.size());
            offset = 4;
            inBlock = true;
            continue;
        }
        if (!inBlock) {
            fail("records need a block");
        }
        if (statement == "at") {
            if (words.size() < 2) {
                fail("at needs an offset");
            }
            offset = number(words[1].key, lineNumber);
            if (offset % 4 != 0 || offset + 16 > region.blockSize) {
                fail("bad offset");
            }
            continue;
        }
        if (statement != "rec" && statement != "db" && statement != "root") {
            fail("unknown statement " + statement);
        }
        bool directory = statement != "rec";
        std::uint16_t handle = statement == "root" ? 0 : 0xFFFF;
        std::uint16_t next[2] = {0xFFFF, 0xFFFF};
        std::uint16_t child[2] = {0xFFFF, 0xFFFF};
        std::uint16_t head = 0xFFFF;
        std::string data;
        std::string name;
        bool haveName = statement == "root";
        bool orphan = false;
        bool deleted = false;
        bool invalid = false;
        bool haveSize = false;
        bool haveStatus = false;
        std::uint32_t size = 0;
        std::uint16_t status = 0;
        for (std::size_t i = 1; i < words.size(); ++i) {
            const Token& w = words[i];
            if (w.key == "handle") {
                handle = static_cast<std::uint16_t>(number(w.value, lineNumber));
            } else if (w.key == "size") {
                size = number(w.value, lineNumber);
                haveSize = true;
            } else if (w.key == "data") {
                data = w.value.rfind("hex:", 0) == 0 ? hexBytes(w.value.substr(4), lineNumber) : w.value;
            } else if (w.key == "name") {
                name = w.value;
                haveName = true;
            } else if (w.key == "next") {
                links(w.value, next, lineNumber);
            } else if (w.key == "child") {
                links(w.value, child, lineNumber);
            } else if (w.key == "head") {
                head = static_cast<std::uint16_t>(number(w.value, lineNumber));
            } else if (w.key == "status") {
                status = static_cast<std::uint16_t>(number(w.value, lineNumber));
                haveStatus = true;
            } else if (w.key == "orphan") {
                orphan = true;
            } else if (w.key == "deleted") {
                deleted = true;
            } else if (w.key == "invalid") {
                invalid = true;
            } else {
                fail("unknown record field " + w.key);
            }
        }
        if (directory) {
            // Eight bytes precede a directory's name, with the child links at 2 and 4. child=1,2
            // gives 01 FF 01 00 02 00 FF FF.
            std::string part(8, '\xFF');
            part[0] = '\x01';
            put16(part, 2, child[0], 8);
            put16(part, 4, child[1], 8);
            if (statement == "root") {
                // The length is passed explicitly because the literal contains zero bytes. For a
                // root this replaces any data or name on the line.
                data = part + std::string("\x05\x01\0\0\0\0\0\0", 8);
            } else if (haveName) {
                data = part + name + std::string(1, '\0');
            } else {
                data = part + data;
            }
        }
        // The default counts the directory prefix and the closing zero: db name="abc" has 8 + 3 +
        // 1 = 12 bytes.
        if (!haveSize) {
            size = static_cast<std::uint32_t>(data.size());
        }
        // Flags work by clearing bits, as programming flash does. A plain rec is 0xCFB2 & 0x3F7F =
        // 0x0F32, and with deleted 0x0312; orphan keeps the bits that the first mask would clear.
        // An explicit status makes the three flags ineffective.
        if (!haveStatus) {
            status = directory ? 0xFFF2 : 0xCFB2;
            if (!orphan) {
                status &= 0x3F7F;
            }
            if (deleted) {
                status &= 0xF3DF;
            }
            if (invalid) {
                status &= 0xFCEF;
            }
        }
        std::size_t start = block * region.blockSize + offset;
        std::size_t limit = (block + 1) * region.blockSize;
        put32(region.bytes, start, size, limit);
        put16(region.bytes, start + 4, status, limit);
        put16(region.bytes, start + 6, handle, limit);
        put16(region.bytes, start + 8, next[0], limit);
        put16(region.bytes, start + 10, next[1], limit);
        put16(region.bytes, start + 12, head, limit);
        // The same 16 is the distance from the record's start at which its data is written below.
        put16(region.bytes, start + 14, 16, limit);
        for (std::size_t i = 0; i < data.size() && start + 16 + i < limit; ++i) {
            region.bytes[start + 16 + i] = data[i];
        }
        // Header plus data, rounded up to 4: size 5 gives (5 + 19) & ~3 = 24. The sum is 64 bits
        // wide so that a size near 0xFFFFFFFF does not wrap. The position stops at the block's
        // end, where a further record would leave no bytes.
        std::uint64_t occupied = (std::uint64_t(size) + 19) & ~std::uint64_t(3);
        offset = static_cast<std::size_t>(std::min<std::uint64_t>(offset + occupied, region.blockSize));
    }
    if (region.bytes.empty()) {
        throw std::invalid_argument("no geometry");
    }
    return region;
}

// Reports a bad block size as a comment line instead of throwing, before it is used as a divisor.
// Bytes after the last whole block are not shown.
std::string dumpRegion(const std::string& bytes, std::uint32_t blockSize) {
    std::ostringstream out;
    if (blockSize < 32 || blockSize % 4 != 0) {
        return "# bad block size\n";
    }
    std::uint32_t blocks = static_cast<std::uint32_t>(bytes.size() / blockSize);
    // A field past the end of the region reads as erased flash.
    const tarnel::platform::ByteReader in(bytes);
    const auto field16 = [&](std::size_t at) { return in.u16At(at).value_or(0xFFFF); };
    const auto field32 = [&](std::size_t at) { return in.u32At(at).value_or(0xFFFFFFFF); };
    out << "geometry blocks=" << blocks << " size=" << blockSize << "\n";
    for (std::uint32_t b = 0; b < blocks; ++b) {
        std::size_t base = std::size_t(b) * blockSize;
        std::uint32_t header = field32(base);
        // A block counts as empty only if its header and the size of its first record are both
        // erased; a record under an erased header is still printed.
        bool empty = header == 0xFFFFFFFF && field32(base + 4) == 0xFFFFFFFF;
        if (empty) {
            continue;
        }
        out << "block " << b << " header=" << hex(header, 8) << "\n";
        for (std::size_t at = 4; at + 16 <= blockSize;) {
            std::size_t rec = base + at;
            std::uint32_t size = field32(rec);
            if (size == 0xFFFFFFFF) {
                break;
            }
            std::uint16_t status = field16(rec + 4);
            bool directory = (status & 0x3040) == 0x3040;
            out << "at " << at << "\n" << (directory ? "db" : "rec") << " handle=" << field16(rec + 6)
                << " size=" << size << " status=" << hex(status, 4) << " next=" << hex(field16(rec + 8), 4)
                << "," << hex(field16(rec + 10), 4) << " head=" << hex(field16(rec + 12), 4);
            std::uint64_t occupied = (std::uint64_t(size) + 19) & ~std::uint64_t(3);
            // The loop condition keeps this from going below 0. Clipping the size to it keeps the
            // reads of name and data inside the block even when the size field is wrong.
            std::size_t available = blockSize - at - 16;
            std::size_t shown = static_cast<std::size_t>(std::min<std::uint64_t>(size, available));
            if (directory && shown >= 8) {
                // The 16-byte header plus the prefix offsets used in writeRegion: links at 16 + 2
                // and 16 + 4, the name at 16 + 8.
                out << " child=" << hex(field16(rec + 18), 4) << "," << hex(field16(rec + 20), 4);
                std::string name = bytes.substr(rec + 24, shown - 8);
                out << " name=\"" << name.substr(0, name.find('\0')) << "\"";
            } else {
                out << " data=hex:";
                for (std::size_t i = 0; i < std::min<std::size_t>(shown, 64); ++i) {
                    // The cast to an unsigned byte keeps values from 0x80 up from printing as
                    // negative ints, and std::dec restores the stream for the decimal fields of
                    // the next record.
                    out << std::hex << std::uppercase << std::setw(2) << std::setfill('0')
                        << static_cast<int>(static_cast<std::uint8_t>(bytes[rec + 16 + i])) << std::dec;
                }
                if (shown > 64) {
                    // The blank before '#' is needed: tokens would otherwise read it as part of
                    // the data value.
                    out << "  # " << shown << " bytes";
                }
            }
            out << "\n";
            // Stops where the next position cannot be relied on. A record written with invalid has
            // the bits 0x0310 cleared and so ends the listing of its block, though it is itself
            // printed.
            if ((status & 0x0310) == 0 || at + occupied > blockSize) {
                out << "# the block's records end here\n";
                break;
            }
            at += static_cast<std::size_t>(occupied);
        }
    }
    return out.str();
}

} // namespace tarnel::fs_image
