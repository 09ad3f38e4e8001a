// Fuzz driver: UTF-8 decoding and the stream reader over arbitrary bytes.
// Every read stays within the source; decoding always makes progress.
#include "FuzzMain.h"

#include "ReStream.h"
#include "ReString.h"

#include <cstdlib>

using namespace tarnel::jvm;

// The same bytes go through two separate checks: first all of them through the UTF-8 decoder, then
// all but the first through the stream reader.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* cursor = data;
    const std::uint8_t* end = data + size;
    while (cursor < end) {
        const std::uint8_t* before = cursor;
        std::int32_t c = 0;
        ReStatus status = reUtf8Decode(cursor, end, c);
        if (status == re::endOfInput)
            break;
        // Apart from the end of input, a bad sequence must move the cursor too, or this loop would
        // never end. A decoded value must lie in the Unicode range.
        if (cursor == before || (status == re::ok && (c < 0 || c > 0x10FFFF)))
            std::abort();
    }
    if (size < 2)
        return 0;
    // The first byte chooses chunking and encoding; the rest is the stream.
    ReMemorySource source;
    // Chunks of 1 to 9 bytes make reads cross chunk borders. With 10 bytes and data[0] of 3, the
    // chunks hold 4, 4 and 1 bytes.
    int piece = 1 + data[0] % 9;
    for (std::size_t at = 1; at < size; at += std::size_t(piece))
        source.addChunk(data + at, std::int32_t(std::min<std::size_t>(std::size_t(piece), size - at)));
    ReStreamReader reader(&source);
    reader.setEncoding(data[1] % 5);
    ReStatus status = re::ok;
    std::uint8_t scratch[16];
    // A failed step leaves the position where it was, so the step limit is what ends the loop
    // then.
    for (int step = 0; step < 64 && reader.position() < reader.size(); ++step) {
        std::int32_t before = reader.position();
        switch ((data[std::size_t(step) % size] >> 2) % 6) {
        case 0: reader.readU8(status); break;
        case 1: reader.readU16(status); break;
        case 2: reader.readU32(status); break;
        case 3: reader.readChar(status); break;
        // The remainder is at most 15, so the read fits the 16 bytes of scratch.
        case 4: reader.readBytes(status, data[std::size_t(step) % size] % 16, scratch); break;
        default: reader.seek(status, reader.position() + 3); break;
        }
        if (status != re::ok && reader.position() != before)
            std::abort();
        if (reader.position() < 0 || reader.position() > reader.size())
            std::abort();
        if (status == re::reservedId)
            break;
    }
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    return tarnel::fuzz::runPlainMain(argc, argv, 0x7e57u, [](std::mt19937& random) {
        std::string input(random() % 200, '\0');
        for (char& c : input) {
            std::uint32_t kind = random() % 4;
            // A quarter of the bytes are UTF-8 continuation bytes and another quarter are 0xC0 or
            // above, so multi-byte sequences, whole and broken, come up often.
            c = char(kind == 0 ? 0x80 | (random() & 0x3F) : kind == 1 ? 0xC0 | (random() & 0x3F) : random() & 0xFF);
        }
        return input;
    }, [](const std::string& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    });
}
#endif
