// The JPEG decoder's working objects: the inverse transform, the output of
// rows, and the three scan decoders (sequential, multi-scan, progressive).
#include "jvm/raster/DecodeTarget.h"
#include "jvm/raster/JpegWorkers.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

// Turns the entropy-coded scans of a frame into rows of samples for the decode target.
// jpegCreateScanDecoder picks a decoder by frame type and scan layout; that decoder reads
// coefficients through the bit reader, JpegIdct::transform turns them into sample planes, and
// JpegOutput::writeMcu clips them to the frame, repeats subsampled values and writes rows. The
// output and the scan decoder must both be prepared before decode. Position, predictors, restart
// countdown and end-of-band run live in each JpegScan, so a decoder can leave a scan after an MCU
// row and resume it later. Failures leave as a thrown DecodeError.
[[noreturn]] void fail(std::int32_t status) { throw DecodeError{static_cast<DecodeStatus>(status)}; }

// Rounds up, so a partly covered MCU or block still counts: 17 pixels in MCUs of 16 give (17 + 15)
// / 16 = 2, and 0 pixels give 0. b must not be zero.
std::uint32_t divCeil(std::uint32_t a, std::uint32_t b) { return (a + b - 1) / b; }

} // namespace

// Never returns null, so callers use the block unchecked. A request for zero bytes ends as out of
// memory too, without reaching the allocator.
void* jpegAllocate(HeapAllocator& allocator, std::size_t n) {
    void* block = n ? allocator.allocate(n) : nullptr;
    if (!block)
        fail(kDecodeOutOfMemory);
    return block;
}

// ---- the inverse transform ---------------------------------------------------------------

namespace {

// One 1-D pass of the transform in 64-bit intermediates, so that no product
// or sum of any input overflows; valid data gives the 32-bit results.
inline void idct8(const std::int64_t d[8], std::int64_t out[8]) {
    const std::int64_t t10 = d[0] + d[4], t11 = d[0] - d[4], t13 = d[2] + d[6];
    // 181/128 stands for the square root of 2. The divisions here truncate towards zero, so a
    // right shift is no equal replacement: -181 / 128 is -1, while -181 >> 7 is -2.
    const std::int64_t t12 = (d[2] - d[6]) * 181 / 128 - t13;
    const std::int64_t t0 = t10 + t13, t3 = t10 - t13, t1 = t11 + t12, t2 = t11 - t12;
    const std::int64_t z13 = d[5] + d[3], z10 = d[5] - d[3], z11 = d[1] + d[7], z12 = d[1] - d[7];
    // z5 is the product that both rotations of the odd part share. With it, u10 comes to (-473 z10
    // - 196 z12) / 256 and u12 to (473 z12 - 196 z10) / 256 with three multiplications instead of
    // four.
    const std::int64_t t7 = z11 + z13, u11 = (z11 - z13) * 181 / 128, z5 = (z10 + z12) * -196;
    const std::int64_t u10 = (z10 * -277 + z5) / 256, u12 = (z12 * 669 + z5) / 256;
    // Each of these builds on the one before it, so the order is fixed.
    const std::int64_t t6 = u12 - t7, t5 = u11 - t6, t4 = u10 + t5;
    out[0] = t0 + t7;
    out[7] = t0 - t7;
    out[1] = t1 + t6;
    out[6] = t1 - t6;
    out[2] = t2 + t5;
    out[5] = t2 - t5;
    // t4 comes out with the opposite sign to t5, t6 and t7, which is why the sum goes to row 4 and
    // the difference to row 3, the reverse of the pairs above.
    out[4] = t3 + t4;
    out[3] = t3 - t4;
}

// Removes the scale that the prescaled table brought in, and moves the signed result to 0-255. For
// example 10240 gives (10240 + 512) / 1024 = 10, then 138; 200000 gives 323 and is held at 255.
inline std::uint8_t descale(std::int64_t v) {
    v = (v + 512) / 1024 + 128;
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace

// Dequantises and transforms n consecutive blocks of 64 row-major coefficients. b is the width of
// the destination in blocks, which also fixes its stride, so the destination needs room for whole
// block rows of 8 * b bytes per line.
void JpegIdct::transform(const std::int16_t* coefficients, std::uint8_t* destination, std::uint32_t b,
                         std::uint32_t n, const JpegQuantTable& table) const {
    const std::size_t rowBytes = std::size_t(8) * b;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int16_t* in = coefficients + std::size_t(64) * i;
        // Blocks fill the destination left to right, then down. With b = 2, block 3 is in block
        // row 1, column 1: 1 * 8 * 16 + 8 = byte 136.
        std::uint8_t* out = destination + (i / b) * 8 * rowBytes + (i % b) * 8;
        std::int64_t work[64];
        std::int64_t d[8], r[8];
        for (std::uint32_t c = 0; c < 8; ++c) {
            // The table values already hold the prescale factor, so this one product both
            // dequantises and scales.
            for (std::uint32_t k = 0; k < 8; ++k)
                d[k] = std::int64_t(in[8 * k + c]) * table.values[8 * k + c];
            // A column with only its first value gives that value in every
            // row (the same as the full pass).
            if ((d[1] | d[2] | d[3] | d[4] | d[5] | d[6] | d[7]) == 0) {
                for (std::uint32_t k = 0; k < 8; ++k)
                    work[8 * k + c] = d[0];
                continue;
            }
            idct8(d, r);
            for (std::uint32_t k = 0; k < 8; ++k)
                work[8 * k + c] = r[k];
        }
        // The rows work on the unrounded column results; rounding and clamping come only after
        // this second pass, so the first one loses no precision to them.
        for (std::uint32_t row = 0; row < 8; ++row) {
            idct8(work + 8 * row, r);
            for (std::uint32_t k = 0; k < 8; ++k)
                out[row * rowBytes + k] = descale(r[k]);
        }
    }
}

// ---- the output ----------------------------------------------------------------------------

JpegOutput::JpegOutput(const JpegFrame& frame, bool colour, HeapAllocator& allocator)
    : frame_(frame), allocator_(allocator), colour_(colour), threeComponents_(frame.componentCount == 3) {
    // A grey target reads the first component alone, so the factors of the others are not needed.
    const std::uint32_t count = colour ? std::min<std::uint32_t>(frame.componentCount, 3) : 1;
    for (std::uint32_t c = 0; c < count; ++c) {
        // A mask for repeating samples: with maxH 2 and a component factor of 1 it is 1, and each
        // sample serves two pixels. The masks work only because the ratios are powers of two (1, 2
        // or 4, giving 0, 1 or 3).
        mh_[c] = frame.maxH / frame.h(c) - 1;
        mv_[c] = frame.maxV / frame.v(c) - 1;
        shift_[c] = jpegLog2(mh_[c] + 1);
    }
}

JpegOutput::~JpegOutput() { allocator_.free(row_); }

// Must run before the first writeMcu. The one row buffer is as wide as the frame, because the row
// decoders pass a full MCU row as a single wide MCU.
void JpegOutput::prepare(DecodeTarget& target) {
    target_ = &target;
    row_ = static_cast<std::uint8_t*>(jpegAllocate(allocator_, std::size_t(frame_.width) * (colour_ ? 3 : 1)));
}

// Writes the part of an MCU that lies inside the frame, row by row. The requested rectangle is not
// looked at here; callers only leave out MCUs that miss it.
void JpegOutput::writeMcu(const JpegMcuPosition& mcu, const std::uint8_t* const planes[3]) {
    // MCUs at the right and bottom edges reach past the frame. For a frame 17 wide, the MCU at x =
    // 16 has just one column to write.
    const std::int32_t count = std::min<std::int32_t>(mcu.width, std::int32_t(frame_.width) - mcu.x);
    const std::int32_t rows = std::min<std::int32_t>(mcu.height, std::int32_t(frame_.height) - mcu.y);
    if (count <= 0 || rows <= 0)
        return;
    // A two-component frame is treated as grey: its second plane is never read.
    const std::uint32_t planeCount = colour_ && threeComponents_ ? 3 : 1;
    std::uint32_t stride[3] = {}, offset[3] = {};
    for (std::uint32_t c = 0; c < planeCount; ++c) {
        const std::uint32_t unit = 8u << shift_[c];
        // Bytes per line of the component's plane, always a whole number of blocks. A width of 24
        // at half resolution rounds up to 32 and gives 16 bytes, which must match the stride the
        // inverse transform used for that plane.
        stride[c] = ((std::uint32_t(mcu.width) + unit - 1) & ~(unit - 1)) >> shift_[c];
    }
    for (std::int32_t i = 0; i < rows; ++i) {
        std::uint8_t* out = row_;
        if (!colour_) {
            const std::uint8_t* p = planes[0] + offset[0];
            std::uint32_t k = 0;
            // j counts from 1 so that the index moves on after a full group of pixels: with mask
            // 1, pixels 0 and 1 take sample 0, pixels 2 and 3 take sample 1.
            for (std::int32_t j = 1; j <= count; ++j) {
                *out++ = p[k];
                k += (std::uint32_t(j) & mh_[0]) == 0;
            }
        } else if (planeCount == 3) {
            const std::uint8_t *p0 = planes[0] + offset[0], *p1 = planes[1] + offset[1], *p2 = planes[2] + offset[2];
            std::uint32_t k0 = 0, k1 = 0, k2 = 0;
            for (std::int32_t j = 1; j <= count; ++j) {
                *out++ = p0[k0];
                *out++ = p1[k1];
                *out++ = p2[k2];
                k0 += (std::uint32_t(j) & mh_[0]) == 0;
                k1 += (std::uint32_t(j) & mh_[1]) == 0;
                k2 += (std::uint32_t(j) & mh_[2]) == 0;
            }
        } else {
            // Fewer than three components: grey, Cb = Cr = 128.
            const std::uint8_t* p = planes[0] + offset[0];
            std::uint32_t k = 0;
            for (std::int32_t j = 1; j <= count; ++j) {
                *out++ = p[k];
                *out++ = 128;
                *out++ = 128;
                k += (std::uint32_t(j) & mh_[0]) == 0;
            }
        }
        target_->writeRow(mcu.y + i, mcu.x, 0, row_, 0, static_cast<std::uint32_t>(count));
        // The same repetition downwards: a plane moves to its next line only after the mask plus
        // one output rows, so half-height chroma lines are used twice.
        for (std::uint32_t c = 0; c < planeCount; ++c)
            if (((std::uint32_t(i) + 1) & mv_[c]) == 0)
                offset[c] += stride[c];
    }
}

// ---- what every scan decoder shares -----------------------------------------------------------

JpegScanDecoder::JpegScanDecoder(const JpegFrame& frame, bool colour, HeapAllocator& allocator)
    : frame_(frame), allocator_(allocator), colour_(colour),
      outputComponents_(colour ? std::min<std::uint32_t>(frame.componentCount, 3) : 1) {}

// Call once before every MCU, or before every block in a scan of one component. A count of zero
// means a marker stands in front of this MCU.
void JpegScanDecoder::restartCheck(JpegScan& scan, JpegBitReader& reader) {
    if (scan.restartInterval == 0)
        return;
    if (scan.restartCountdown == 0)
        processRestart(scan, reader);
    else
        --scan.restartCountdown;
}

// Reads the restart marker and puts the scan back in its starting state. It must be called with
// the reader just after the last code of the interval.
void JpegScanDecoder::processRestart(JpegScan& scan, JpegBitReader& reader) {
    // The marker starts on a byte boundary, so the padding bits go first: at bit position 13 the
    // remainder is 5 and 3 bits are skipped.
    reader.skipBits(static_cast<std::uint32_t>((8 - (reader.position() & 7)) & 7));
    std::uint32_t word = reader.readBits(16);
    // The mask accepts FFD0 to FFD7. Further FF bytes before the marker are fill: each turn keeps
    // one FF as the high byte and reads one new byte behind it. Anything else ends the decode.
    while ((word & 0xFFD8) != 0xFFD0) {
        if (word != 0xFFFF)
            fail(kJpegNoRestartMarker);
        word = 0xFF00 | reader.readBits(8);
    }
    // expectedRestart holds the number of the last marker seen. It begins at 7, so the first
    // marker must be number 0, and after 7 the count wraps to 0 again.
    const std::uint32_t expected = (scan.expectedRestart + 1u) & 7;
    if ((word & 7) != expected)
        fail(kJpegRestartOutOfOrder);
    scan.expectedRestart = static_cast<std::uint8_t>(expected);
    // An end-of-band run may not reach across a restart; blocks it still owes here mean the data
    // is damaged.
    if (scan.endOfBandRun != 0)
        fail(kJpegRestartInBandRun);
    for (JpegScan::Entry& e : scan.entries)
        e.predictor = 0;
    // One less than the interval, because this call already stands for the first MCU after the
    // marker. With an interval of 4, the next three checks count 3 down to 0 and the fourth reads
    // a marker.
    scan.restartCountdown = static_cast<std::uint16_t>(scan.restartInterval - 1);
}

// Moves the shared reader to where the scan starts or was last left. A position at or beyond the
// end of the data fails as truncated.
void JpegScanDecoder::seekScan(const JpegScan& scan, JpegBitReader& reader) {
    if (!reader.seek(scan.position))
        fail(kDecodeTruncated);
}

namespace {

// A DC difference size: 0-15, else the code is refused.
std::uint32_t dcSize(const JpegHuffmanTable& table, JpegBitReader& reader) {
    const std::int32_t s = table.decode(reader);
    if (s < 0 || s > 15)
        fail(kJpegBadCode);
    return static_cast<std::uint32_t>(s);
}

// Returns the run of zeros in the high four bits and the size of the value in the low four; the
// callers decide which combinations are valid.
std::uint32_t acSymbol(const JpegHuffmanTable& table, JpegBitReader& reader) {
    const std::int32_t rs = table.decode(reader);
    if (rs < 0)
        fail(kJpegBadCode);
    return static_cast<std::uint32_t>(rs);
}

} // namespace

// Decodes one full block in sequential order. The block must be all zeros on entry, since only
// coded coefficients are stored, and they go in row-major order without dequantisation.
void JpegScanDecoder::decodeSequentialBlock(JpegScan::Entry& entry, JpegBitReader& reader, std::int16_t* block) {
    // The code holds the difference to the previous block of the same component, so blocks must be
    // decoded in stream order even when they are not shown. The size code is read before the bits
    // of the value.
    entry.predictor = static_cast<std::int16_t>(entry.predictor + jpegExtend(dcSize(*entry.dc, reader), reader));
    block[0] = entry.predictor;
    for (std::uint32_t k = 1; k < 64;) {
        const std::uint32_t rs = acSymbol(*entry.ac, reader);
        // Symbol 0 ends the block early and leaves the rest zero. A block whose last coefficient
        // is coded has no such symbol; the loop then ends at k = 64.
        if (rs == 0)
            break;
        const std::uint32_t r = rs >> 4, s = rs & 15;
        if (s == 0) {
            // Only the sixteen-zero run has no value; it may not pass the block.
            if (r != 15 || k + 16 > 64)
                fail(kJpegBadCode);
            // From k = 48 the run ends exactly at 64 and is accepted; from 49 it would pass the
            // block and is refused above.
            k += 16;
            continue;
        }
        // For symbol 0x32 at k = 1, the run of 3 moves k to 4 and a 2-bit value is stored there.
        // The check must come before the write, as k also indexes the zigzag table.
        k += r;
        if (k > 63)
            fail(kJpegBadCode);
        block[jpegNaturalOrder[k]] = static_cast<std::int16_t>(jpegExtend(s, reader));
        ++k;
    }
}

namespace {

// ---- the sequential decoder: one scan, MCU after MCU ---------------------------------------

class JpegSequentialDecoder : public JpegScanDecoder {
public:
    using JpegScanDecoder::JpegScanDecoder;
    ~JpegSequentialDecoder() override {
        for (std::uint8_t* p : planes_)
            release(p);
        release(coefficients_);
    }

    void prepare(const JpegIdct& idct, JpegOutput& output) override {
        idct_ = &idct;
        output_ = &output;
        // Planes hold a single MCU and exist only for components that reach the output.
        for (std::uint32_t c = 0; c < outputComponents_; ++c)
            planes_[c] = static_cast<std::uint8_t*>(allocate(std::size_t(64) * frame_.h(c) * frame_.v(c)));
        // Shared by the components in turn, so it has room for the blocks of a component that
        // fills the whole MCU.
        coefficients_ =
            static_cast<std::int16_t*>(allocate(sizeof(std::int16_t) * frame_.mcuWidth * frame_.mcuHeight));
    }

    void decode(JpegScan* scans, JpegBitReader& reader, const RasterRect& rect) override {
        JpegScan& scan = *scans;
        // The scan's entry of each frame component (the scan covers them all).
        JpegScan::Entry* entries[3] = {};
        // sequentialScanFits has made sure that every component occurs once, so no entry up to
        // componentCount stays null.
        for (std::uint32_t i = 0; i < scan.ns; ++i)
            entries[scan.entries[i].component] = &scan.entries[i];
        seekScan(scan, reader);
        const std::uint32_t mcuW = frame_.mcuWidth, mcuH = frame_.mcuHeight;
        const std::uint32_t across = divCeil(frame_.width, mcuW);
        const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(rect.y) + rect.height, frame_.height);
        // MCU rows below the rectangle are not decoded. With a rectangle from y = 20, 10 high, and
        // MCUs of 16, bottom is 30 and two rows are decoded.
        const std::uint32_t down = bottom > 0 ? divCeil(static_cast<std::uint32_t>(bottom), mcuH) : 0;
        const std::uint8_t* planes[3] = {planes_[0], planes_[1], planes_[2]};
        for (std::uint32_t my = 0; my < down; ++my) {
            for (std::uint32_t mx = 0; mx < across; ++mx) {
                restartCheck(scan, reader);
                const std::int64_t x = std::int64_t(mx) * mcuW, y = std::int64_t(my) * mcuH;
                // Rows above and columns beside the rectangle still have to be decoded, as codes
                // and predictors depend on what precedes them; they only skip the transform and
                // the output. No test against the lower edge is needed, since the loop stops
                // there.
                const bool visible = rect.y < y + mcuH && rect.x < x + mcuW && x < std::int64_t(rect.x) + rect.width;
                for (std::uint32_t c = 0; c < frame_.componentCount; ++c) {
                    const std::uint32_t blocks = frame_.h(c) * frame_.v(c);
                    std::memset(coefficients_, 0, sizeof(std::int16_t) * 64 * blocks);
                    for (std::uint32_t b = 0; b < blocks; ++b)
                        decodeSequentialBlock(*entries[c], reader, coefficients_ + 64 * b);
                    // On a grey target the chroma blocks are read to move the reader on, but never
                    // transformed; they have no plane.
                    if (visible && c < outputComponents_)
                        idct_->transform(coefficients_, planes_[c], frame_.h(c), blocks, *entries[c]->quant);
                }
                if (visible) {
                    mcu_ = {std::int32_t(x), std::int32_t(y), std::int32_t(mcuW), std::int32_t(mcuH)};
                    output_->writeMcu(mcu_, planes);
                }
            }
            allocator_.yield();
        }
    }

private:
    std::uint8_t* planes_[3] = {};
    std::int16_t* coefficients_ = nullptr;
};

// ---- MCU-row planes shared by the multi-scan and progressive decoders ------------------------

// Per frame component: one MCU row of blocks (blocks per row x the
// component's block rows in an MCU row); plane rows are 8 x blocks per row
// bytes.
class JpegRowDecoder : public JpegScanDecoder {
public:
    using JpegScanDecoder::JpegScanDecoder;
    ~JpegRowDecoder() override {
        for (std::uint8_t* p : planes_)
            release(p);
        release(coefficients_);
    }

protected:
    // The layout of one component in blocks. Sizes in pixels are measured in the full-resolution
    // frame, so a half-width component has blocks 16 pixels wide.
    struct Component {
        std::uint32_t blockWidth, blockHeight;  // pixels of one block
        std::uint32_t perRow;                   // blocks per row
        std::uint32_t rowsLeft;                 // block rows still to come
        std::uint32_t rowsPerMcu;               // block rows in an MCU row
        std::uint32_t rowsNow;                  // block rows in the current MCU row
    };

    // Allocates one MCU row for every component, even those not shown, because the progressive
    // decoder also keeps DC values in these planes. coefficientValues is the number of
    // coefficients the derived decoder holds at once.
    void preparePlanes(const JpegIdct& idct, JpegOutput& output, std::size_t coefficientValues) {
        idct_ = &idct;
        output_ = &output;
        for (std::uint32_t c = 0; c < frame_.componentCount; ++c) {
            Component& k = components_[c];
            k.blockWidth = 8 * frame_.maxH / frame_.h(c);
            k.blockHeight = 8 * frame_.maxV / frame_.v(c);
            // Blocks needed for the real width, without MCU padding. For width 17 and maxH 2,
            // full-width luma has 3 blocks per row and half-width chroma has 2.
            k.perRow = divCeil(frame_.width, k.blockWidth);
            k.rowsLeft = divCeil(frame_.height, k.blockHeight);
            k.rowsPerMcu = frame_.v(c);
            planes_[c] = static_cast<std::uint8_t*>(allocate(std::size_t(k.perRow) * k.rowsPerMcu * 64));
        }
        coefficients_ = static_cast<std::int16_t*>(allocate(sizeof(std::int16_t) * coefficientValues));
    }

    // Starts an MCU row: each component's block rows in it.
    void startRow() {
        // rowsLeft only ever falls, so this must run exactly once per MCU row, from the top. With
        // height 17 and two block rows of 8 per MCU row, the three block rows are split into 2 and
        // 1.
        for (std::uint32_t c = 0; c < frame_.componentCount; ++c) {
            Component& k = components_[c];
            k.rowsNow = std::min(k.rowsLeft, k.rowsPerMcu);
            k.rowsLeft -= k.rowsNow;
        }
    }

    void outputRow(std::uint32_t y) {
        const std::uint8_t* planes[3] = {planes_[0], planes_[1], planes_[2]};
        // The full row goes out as one MCU. Rounding the width up to 8 makes writeMcu compute the
        // stride the planes have: width 17 becomes 24, and a half-width plane gets 32 / 2 = 16
        // bytes, its 2 blocks.
        mcu_ = {0, std::int32_t(y), std::int32_t((frame_.width + 7u) & ~7u), std::int32_t(frame_.mcuHeight)};
        output_->writeMcu(mcu_, planes);
    }

    // Calls `block(entry, column, row, inside)` for each block of each MCU
    // of an interleaved scan's MCU row, with a restart check per MCU;
    // blocks of the MCU padding come with `inside` false.
    template <class Block>
    void interleavedRow(JpegScan& scan, JpegBitReader& reader, Block block) {
        const std::uint32_t across = divCeil(frame_.width, frame_.mcuWidth);
        for (std::uint32_t mx = 0; mx < across; ++mx) {
            restartCheck(scan, reader);
            for (std::uint32_t i = 0; i < scan.ns; ++i) {
                JpegScan::Entry& e = scan.entries[i];
                const std::uint32_t c = e.component;
                const Component& k = components_[c];
                for (std::uint32_t v = 0; v < frame_.v(c); ++v)
                    for (std::uint32_t h = 0; h < frame_.h(c); ++h) {
                        // For width 17 and factor 2, the second MCU holds columns 2 and 3, but
                        // perRow is 3. Column 3 is padding: its codes are in the stream and must
                        // be read, yet the plane has no room for it.
                        const std::uint32_t column = mx * frame_.h(c) + h;
                        block(e, column, v, column < k.perRow && v < k.rowsNow);
                    }
            }
        }
    }

    std::uint8_t* planes_[3] = {};
    std::int16_t* coefficients_ = nullptr;
    Component components_[3] = {};
};

// ---- the multi-scan decoder: components in scans of their own ----------------------------

// Every scan of a sequential frame decodes one MCU row's worth of its
// components' blocks per MCU row, from where it stopped; each block is
// transformed into its component's plane as it is decoded.
class JpegMultiScanDecoder : public JpegRowDecoder {
public:
    using JpegRowDecoder::JpegRowDecoder;

    // One block is enough here, because each is transformed before the next is decoded.
    void prepare(const JpegIdct& idct, JpegOutput& output) override { preparePlanes(idct, output, 64); }

    // Goes through the scans in parallel, one MCU row at a time, so that planes of one row suffice
    // although the components lie apart in the data.
    void decode(JpegScan* scans, JpegBitReader& reader, const RasterRect& rect) override {
        const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(rect.y) + rect.height, frame_.height);
        for (std::uint32_t y = 0; y < bottom; y += frame_.mcuHeight) {
            const bool visible = rect.y < std::int64_t(y) + frame_.mcuHeight;
            startRow();
            for (JpegScan* scan = scans; scan; scan = static_cast<JpegScan*>(scan->next)) {
                seekScan(*scan, reader);
                const auto transform = [&](JpegScan::Entry& e, std::uint32_t column, std::uint32_t row, bool inside) {
                    std::memset(coefficients_, 0, sizeof(std::int16_t) * 64);
                    // Runs for hidden and padding blocks too, because the predictor and the reader
                    // must move past them.
                    decodeSequentialBlock(e, reader, coefficients_);
                    const std::uint32_t c = e.component;
                    if (inside && visible && c < outputComponents_) {
                        const Component& k = components_[c];
                        // Points at the block's first sample and passes one block with the plane's
                        // width as stride. With perRow 3, row 1 and column 2 give (24 + 2) * 8 =
                        // byte 208.
                        idct_->transform(coefficients_, planes_[c] + (std::size_t(row) * k.perRow * 8 + column) * 8,
                                         k.perRow, 1, *e.quant);
                    }
                };
                // In a scan of one component the MCU is a single block and there are no padding
                // blocks, so restarts are counted per block and only the component's real blocks
                // are read.
                if (scan->ns == 1) {
                    const Component& k = components_[scan->entries[0].component];
                    for (std::uint32_t row = 0; row < k.rowsNow; ++row)
                        for (std::uint32_t column = 0; column < k.perRow; ++column) {
                            restartCheck(*scan, reader);
                            transform(scan->entries[0], column, row, true);
                        }
                } else {
                    interleavedRow(*scan, reader, transform);
                }
                // Remembers the bit where the scan's next MCU row begins, before the reader moves
                // to another scan.
                scan->position = reader.position();
            }
            if (visible)
                outputRow(y);
            allocator_.yield();
        }
    }
};

// ---- the progressive decoder: every scan, MCU row after MCU row ------------------------------

class JpegProgressiveDecoder : public JpegRowDecoder {
public:
    JpegProgressiveDecoder(const JpegFrame& frame, const JpegQuantTable* const* slots, bool colour,
                           HeapAllocator& allocator)
        : JpegRowDecoder(frame, colour, allocator), slots_(slots) {}

    void prepare(const JpegIdct& idct, JpegOutput& output) override {
        // One component is held at a time; the one with the finest sampling needs a coefficient
        // for each pixel of the padded row.
        preparePlanes(idct, output, std::size_t((frame_.width + 7u) & ~7u) * frame_.mcuHeight);
    }

    void decode(JpegScan* scans, JpegBitReader& reader, const RasterRect& rect) override {
        std::int64_t bottom = std::min<std::int64_t>(std::int64_t(rect.y) + rect.height, frame_.height);
        // bottom counts the lines still wanted from y downwards, so it shrinks as y grows, and the
        // loop ends when none is left.
        for (std::uint32_t y = 0; bottom >= 1; y += frame_.mcuHeight, bottom -= frame_.mcuHeight) {
            const bool visible = rect.y < std::int64_t(y) + frame_.mcuHeight;
            startRow();
            // The DC values of all components come first, since one DC scan may interleave them.
            // Each component's AC scans then complete its blocks.
            decodeDcRow(scans, reader, bottom);
            for (std::uint32_t c = 0; c < outputComponents_; ++c)
                decodeAcScans(c, scans, reader, visible);
            if (visible)
                outputRow(y);
            allocator_.yield();
        }
    }

private:
    // Until a component is transformed, its plane stores one 16-bit DC value per block. That takes
    // 2 of the 64 bytes a block has there; decodeAcScans copies the values out before the samples
    // overwrite them.
    std::int16_t* dcValues(std::uint32_t c) { return reinterpret_cast<std::int16_t*>(planes_[c]); }

    // Decodes one block's DC step. value is null for padding blocks, whose bits are consumed and
    // whose difference still counts in the predictor.
    static void dcStep(JpegScan& scan, JpegScan::Entry& e, JpegBitReader& reader, std::int16_t* value) {
        const std::uint32_t al = scan.al();
        // The first pass stores the predictor shifted by al, a refinement adds one lower bit. A
        // predictor of -3 with al 1 gives -6, and a later bit of 1 with al 0 gives -5; the OR
        // works on negatives in two's complement. The predictor itself stays unshifted.
        if (scan.ah() == 0) {
            e.predictor = static_cast<std::int16_t>(e.predictor + jpegExtend(dcSize(*e.dc, reader), reader));
            if (value)
                *value = static_cast<std::int16_t>(std::uint32_t(std::int32_t(e.predictor)) << al);
        } else {
            const std::uint32_t bit = reader.readBit();
            if (value)
                *value = static_cast<std::int16_t>(*value | std::int32_t(bit << al));
        }
    }

    void decodeDcRow(JpegScan* scans, JpegBitReader& reader, std::int64_t bottom) {
        // A component without a DC scan keeps a zero DC plane.
        for (std::uint32_t c = 0; c < frame_.componentCount; ++c)
            std::memset(planes_[c], 0, sizeof(std::int16_t) * components_[c].perRow * components_[c].rowsPerMcu);
        // List order matters: a refinement ORs into what the first pass has put in the plane.
        for (JpegScan* scan = scans; scan; scan = static_cast<JpegScan*>(scan->next)) {
            if (!(scan->flags & JpegScan::kDc))
                continue;
            seekScan(*scan, reader);
            if (scan->ns > 1) {
                interleavedRow(*scan, reader,
                               [&](JpegScan::Entry& e, std::uint32_t column, std::uint32_t row, bool inside) {
                                   const std::uint32_t c = e.component;
                                   dcStep(*scan, e, reader,
                                          inside ? dcValues(c) + row * components_[c].perRow + column : nullptr);
                               });
            } else {
                JpegScan::Entry& e = scan->entries[0];
                const Component& k = components_[e.component];
                // In the last wanted MCU row, block rows below the rectangle are left out: with 5
                // lines left and blocks of 8, one block row is read. The position then falls
                // short, but the loop in decode ends after such a row.
                const auto height = static_cast<std::uint32_t>(std::min<std::int64_t>(frame_.mcuHeight, bottom));
                const std::uint32_t count = std::min(divCeil(height, k.blockHeight), k.rowsNow) * k.perRow;
                std::int16_t* values = dcValues(e.component);
                for (std::uint32_t i = 0; i < count; ++i) {
                    restartCheck(*scan, reader);
                    dcStep(*scan, e, reader, values + i);
                }
            }
            scan->position = reader.position();
        }
    }

    // Completes one component's MCU row and transforms it. Every AC scan of the component is
    // applied to the same coefficients before the transform, as refinements depend on which of
    // them are already non-zero.
    void decodeAcScans(std::uint32_t c, JpegScan* scans, JpegBitReader& reader, bool visible) {
        const Component& k = components_[c];
        const std::uint32_t n = k.perRow * k.rowsNow;
        std::memset(coefficients_, 0, sizeof(std::int16_t) * 64 * n);
        const std::int16_t* dc = dcValues(c);
        // Position 0 of each block takes the DC value now, before the transform writes samples
        // over the plane it is stored in.
        for (std::uint32_t i = 0; i < n; ++i)
            coefficients_[64 * i] = dc[i];
        const JpegQuantTable* quant = nullptr;
        for (JpegScan* scan = scans; scan; scan = static_cast<JpegScan*>(scan->next)) {
            if (!(scan->flags & JpegScan::kAc))
                continue;
            // Tested before the component, so an interleaved AC scan fails whichever component is
            // being decoded.
            if (scan->ns != 1)
                fail(kJpegProgressiveAcComponents);
            if (scan->entries[0].component != c)
                continue;
            // The coefficients of all scans go through one transform with one table, so the scans
            // must agree on it.
            if (quant && quant != scan->entries[0].quant)
                fail(kJpegAcQuantTablesDiffer);
            quant = scan->entries[0].quant;
            seekScan(*scan, reader);
            for (std::uint32_t i = 0; i < n; ++i) {
                restartCheck(*scan, reader);
                if (scan->ah() == 0)
                    acFirst(*scan, reader, coefficients_ + 64 * i);
                else
                    acRefine(*scan, reader, coefficients_ + 64 * i);
            }
            // The end-of-band run stays in the scan as well, so it can carry on into the next MCU
            // row.
            scan->position = reader.position();
        }
        // A component without AC scans takes its frame component's table.
        if (!quant)
            quant = slots_[frame_.components[c].quantId & 3];
        // The slot may be empty as well, and the transform needs a table.
        if (!quant)
            fail(kJpegNoQuantTable);
        // A hidden row skips only the transform; its scans were read above to bring their
        // positions forward.
        if (visible)
            idct_->transform(coefficients_, planes_[c], k.perRow, n, *quant);
    }

    // First pass over the band ss to se of one block, storing values shifted by al. The band must
    // still be zero on entry.
    static void acFirst(JpegScan& scan, JpegBitReader& reader, std::int16_t* block) {
        // The block lies within a run announced by an earlier one: its band stays zero and no bits
        // are read.
        if (scan.endOfBandRun != 0) {
            --scan.endOfBandRun;
            return;
        }
        const std::uint32_t se = scan.se, al = scan.al();
        const JpegHuffmanTable& table = *scan.entries[0].ac;
        for (std::uint32_t k = scan.ss; k <= se;) {
            const std::uint32_t rs = acSymbol(table, reader);
            const std::uint32_t r = rs >> 4, s = rs & 15;
            if (s != 0) {
                k += r;
                if (k > se)
                    fail(kJpegBadCode);
                // The shift is done on unsigned bits because the value may be negative: -1 with al
                // 2 becomes -4.
                block[jpegNaturalOrder[k]] = static_cast<std::int16_t>(std::uint32_t(jpegExtend(s, reader)) << al);
                ++k;
            } else if (r == 15) {
                // The run may end exactly behind the band, at se + 1, but no further.
                k += 16;
                if (k > se + 1)
                    fail(kJpegBadCode);
            } else {
                // Blocks still to skip after this one. For r = 3 and the bits 101 it is 8 + 5 - 1
                // = 12; for r = 0 it is 0 and only this block ends. r is at most 14 here, so the
                // count fits 16 bits.
                scan.endOfBandRun = static_cast<std::uint16_t>((1u << r) + reader.readBits(r) - 1);
                return;
            }
        }
    }

    // Adds one bit of precision away from zero: -4 with al 1 and a bit of 1 becomes -6. v must not
    // be zero, since zero would be taken as negative.
    static void correct(std::int16_t& v, JpegBitReader& reader, std::uint32_t al) {
        const std::int32_t bit = static_cast<std::int32_t>(reader.readBit() << al);
        v = static_cast<std::int16_t>(v > 0 ? v + bit : v - bit);
    }

    // Refinement pass over a band. Coefficients that are already non-zero get one correction bit
    // each as the walk passes them, and new ones can only appear where a zero stands.
    static void acRefine(JpegScan& scan, JpegBitReader& reader, std::int16_t* block) {
        const std::uint32_t se = scan.se, al = scan.al();
        std::uint32_t k = scan.ss;
        // Corrects what is left of the band from the current k, which is the full band when the
        // block lies in a run.
        const auto correctRest = [&] {
            for (; k <= se; ++k)
                if (block[jpegNaturalOrder[k]] != 0)
                    correct(block[jpegNaturalOrder[k]], reader, al);
        };
        // Unlike in the first pass, a block inside a run still has bits to read: one for each
        // non-zero coefficient.
        if (scan.endOfBandRun != 0) {
            correctRest();
            --scan.endOfBandRun;
            return;
        }
        const JpegHuffmanTable& table = *scan.entries[0].ac;
        while (k <= se) {
            const std::uint32_t rs = acSymbol(table, reader);
            const std::uint32_t r = rs >> 4, s = rs & 15;
            // A coefficient that first appears in a refinement has the magnitude 1 << al, so its
            // size can only be 1.
            if (s > 1)
                fail(kJpegBadCode);
            if (s == 0 && r < 15) {
                // The count excludes this block, whose remaining corrections follow directly after
                // the run's extra bits.
                scan.endOfBandRun = static_cast<std::uint16_t>((1u << r) + reader.readBits(r) - 1);
                correctRest();
                return;
            }
            std::int16_t value = 0;
            // The sign bit comes before the correction bits of the walk, so it is read now and the
            // value stored only once its place is known.
            if (s == 1)
                value = static_cast<std::int16_t>(reader.readBit() ? (1 << al) : -(1 << al));
            // Walk to the zero coefficient where the run ends (for a zero
            // run, its sixteenth zero), correcting the non-zero ones on the
            // way; the walk never passes Se.
            for (std::uint32_t zeros = s == 1 ? r : 15;; ++k) {
                // Checked before each access, so k stays inside the band. With r = 2 the walk
                // passes two zeros and stops at the third, correcting non-zero coefficients
                // between them without counting them.
                if (k > se)
                    fail(kJpegBadCode);
                std::int16_t& v = block[jpegNaturalOrder[k]];
                if (v != 0)
                    correct(v, reader, al);
                else if (zeros == 0)
                    break;
                else
                    --zeros;
            }
            // Stored after the walk, so the new coefficient is not corrected in the same pass.
            if (s == 1)
                block[jpegNaturalOrder[k]] = value;
            ++k;
        }
    }

    // Borrowed, not owned. It is read at decode time with an index masked to 0-3, so it must point
    // to four slots that outlive this decoder.
    const JpegQuantTable* const* slots_;
};

// A multi-scan frame needs three components, each in exactly one scan of
// one or two components.
bool multiScanLayoutFits(const JpegFrame& frame, const JpegScan* scans) {
    if (frame.componentCount != 3)
        return false;
    std::uint32_t seen[3] = {};
    for (const JpegScan* scan = scans; scan; scan = static_cast<const JpegScan*>(scan->next)) {
        // Checked first, because the count bounds the reads from the scan's three entries.
        if (scan->ns != 1 && scan->ns != 2)
            return false;
        for (std::uint32_t i = 0; i < scan->ns; ++i)
            ++seen[scan->entries[i].component];
    }
    // A component in two scans is refused, as the multi-scan decoder transforms each block at once
    // and the second scan would overwrite the first.
    return seen[0] == 1 && seen[1] == 1 && seen[2] == 1;
}

// The one scan of a sequential frame covers every component once.
bool sequentialScanFits(const JpegFrame& frame, const JpegScan& scan) {
    // Equal counts and no repeated component together mean that none is missing.
    if (scan.ns != frame.componentCount)
        return false;
    std::uint32_t seen[3] = {};
    for (std::uint32_t i = 0; i < scan.ns; ++i)
        if (seen[scan.entries[i].component]++ != 0)
            return false;
    return true;
}

} // namespace

// Checks the layout before creating a sequential decoder, since those rely on it without testing
// again. The progressive decoder gets no such check here and refuses bad AC scans while decoding.
JpegScanDecoder* jpegCreateScanDecoder(const JpegFrame& frame, const JpegScan* scans, const JpegQuantTable* const* slots,
                                       bool colour, HeapAllocator& allocator) {
    if (frame.frameType == 0 || frame.frameType == 1) {
        if (frame.scanCount == 1) {
            if (!sequentialScanFits(frame, *scans))
                fail(kJpegBadScanLayout);
            return jpegNew<JpegSequentialDecoder>(allocator, frame, colour, allocator);
        }
        // A frame without any scan ends here too: no component has been seen, so the layout does
        // not fit.
        if (!multiScanLayoutFits(frame, scans))
            fail(kJpegBadScanLayout);
        return jpegNew<JpegMultiScanDecoder>(allocator, frame, colour, allocator);
    }
    if (frame.frameType == 2)
        return jpegNew<JpegProgressiveDecoder>(allocator, frame, slots, colour, allocator);
    // The status names the refused process: frame type 3 gives 0x1003.
    fail(kJpegProcessBase + frame.frameType);
}

} // namespace tarnel::jvm
