/*
 * Moves a rectangle from an optional source and an optional alpha input to a destination, handing
 * the blitter as many whole lines at a time as can be addressed in one piece. The setters record
 * where each side starts, and the run then walks the lines, cutting the work wherever a pixel
 * buffer's block or a plain memory range ends. A line is a row in row-major layout and a column
 * otherwise, so x and y are exchanged on the way in and the loop itself knows only lines. The
 * inputs and the blitter have to be set before the run, with the layout unchanged in between.
 */
#include "jvm/raster/RowTransfer.h"

#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/RasterServices.h"
#include "jvm/raster/StackAlloc.h"

#include <algorithm>
#include <utility>

namespace tarnel::jvm {

void RowTransfer::setInput(Input which, PixelBuffer* buffer, std::int32_t x, std::int32_t y) {
    Cursor& c = which == kSource ? source_ : alpha_;
    // Clearing the whole cursor drops the base and byte count of an earlier plain memory input, so
    // the two kinds never mix.
    c = {};
    c.buffer = buffer;
    if (buffer) {
        c.stride = static_cast<std::int32_t>(buffer->stride());
        c.bitsPerPixel = buffer->bitsPerPixel();
    }
    c.x = rowMajor_ ? x : y;
    c.line = rowMajor_ ? y : x;
}

void RowTransfer::setInputMemory(Input which, const std::uint8_t* base, std::int32_t stride, std::uint32_t bits,
                                 std::uint64_t bytes, std::int32_t x, std::int32_t y) {
    (which == kSource ? source_ : alpha_) = {nullptr, base, stride, bits, bytes, rowMajor_ ? x : y, rowMajor_ ? y : x};
}

void RowTransfer::setDestination(PixelBuffer* buffer) {
    destination_ = {};
    destination_.buffer = buffer;
    if (buffer) {
        destination_.stride = static_cast<std::int32_t>(buffer->stride());
        destination_.bitsPerPixel = buffer->bitsPerPixel();
    }
}

void RowTransfer::setDestinationMemory(std::uint8_t* base, std::int32_t stride, std::uint32_t bits,
                                       std::uint64_t bytes) {
    destination_ = {nullptr, base, stride, bits, bytes, 0, 0};
}

// Locks the block that holds the line and returns the line's address inside it. The block number
// is stored before anything can fail, and null means that the lock failed or that the line does
// not fit completely in the block's addressable bytes.
std::uint8_t* lockedLineAddress(PixelBuffer& buffer, std::uint32_t line, std::uint32_t mode, std::uint32_t* block) {
    const std::uint32_t b = buffer.blockOfLine(line);
    *block = b;
    std::uint8_t* base = buffer.lockBlock(b, mode);
    if (!base)
        return nullptr;
    const std::uint64_t offset = std::uint64_t(buffer.lineInBlock(line)) * buffer.stride();
    if (offset + buffer.stride() > buffer.addressableBytes(b))
        return nullptr;
    return base + offset;
}

namespace {

// The address of `line` of a cursor and how many lines from it stay in
// reach; null when the line cannot be reached.
const std::uint8_t* cursorLine(PixelBuffer* buffer, const std::uint8_t* base, std::int64_t stride,
                               std::uint64_t bytes, std::int64_t line, std::int64_t* lines) {
    // Rejecting a stride of 0 or less also protects the divisions and the unsigned conversions
    // below.
    if (line < 0 || stride <= 0)
        return nullptr;
    if (!buffer) {
        const std::uint64_t offset = std::uint64_t(line) * std::uint64_t(stride);
        if (offset + std::uint64_t(stride) > bytes)
            return nullptr;
        *lines = static_cast<std::int64_t>((bytes - offset) / std::uint64_t(stride));
        return base + offset;
    }
    if (line >= buffer->lineCount())
        return nullptr;
    const auto l = static_cast<std::uint32_t>(line);
    const std::uint32_t b = buffer->blockOfLine(l);
    const std::uint8_t* blockBase = buffer->block(b);
    const std::uint64_t offset = std::uint64_t(buffer->lineInBlock(l)) * buffer->stride();
    const std::uint64_t reach = buffer->addressableBytes(b);
    if (!blockBase || offset + buffer->stride() > reach)
        return nullptr;
    *lines = static_cast<std::int64_t>((reach - offset) / buffer->stride());
    return blockBase + offset;
}

} // namespace

std::int32_t RowTransfer::run(const RasterRect& rect) {
    if (rect.empty() || !blitter_ || !destination_.present())
        return 0;
    const std::int64_t dx = rowMajor_ ? rect.x : rect.y, dline = rowMajor_ ? rect.y : rect.x;
    const std::int64_t width = rowMajor_ ? rect.width : rect.height;
    const std::int64_t lines = rowMajor_ ? rect.height : rect.width;
    StackAlloc arena;
    // Each buffer holds one line at the destination's depth, rounded up to 32 pixels, plus two
    // words: 100 pixels of 16 bits round to 128 and give 64 + 2 = 66 words.
    const std::uint64_t words = std::uint64_t(std::max<std::uint32_t>(destination_.bitsPerPixel, 1)) *
                                    ((std::uint64_t(width) + 31) & ~std::uint64_t(31)) / 32 + 2;
    // Keeps the size in bytes within 32 bits, and with it the word count that is narrowed for the
    // blitter below.
    if (words > UINT32_MAX / 4)
        return kRasterOutOfMemory;
    auto* sourceBuffer = arena.allocArray<std::uint32_t>(words);
    auto* alphaBuffer = arena.allocArray<std::uint32_t>(words);
    auto* scratch = arena.allocArray<std::uint32_t>(words);
    std::int32_t status = 0;
    if (!sourceBuffer || !alphaBuffer || !scratch)
        status = kRasterOutOfMemory;
    const BlitBuffers buffers{sourceBuffer, alphaBuffer, scratch, static_cast<std::uint32_t>(words)};
    std::int64_t lockedBlock = -1;
    for (std::int64_t done = 0; status == 0 && done < lines;) {
        // Starts as everything left and is cut by each side in turn: with 5 source lines, 8 alpha
        // lines and 3 destination lines in reach, the blitter gets 3.
        std::int64_t run = lines - done;
        BlitSource src{}, alpha{};
        // An input's run ends where its block (or memory) does.
        const auto reachInput = [&](const Cursor& c, BlitSource& out) {
            std::int64_t reach = 0;
            const std::uint8_t* p =
                cursorLine(c.buffer, c.base, c.stride, c.bytes, std::int64_t(c.line) + done, &reach);
            if (!p)
                return false;
            run = std::min(run, reach);
            // The address already points at the current line, so the line position passed on is 0
            // while x still counts from the line's start.
            out = {p, c.stride, static_cast<std::uint32_t>(c.stride), c.bitsPerPixel, c.x, 0};
            return true;
        };
        // An input that cannot supply the line ends the transfer; runs drawn before it stay in the
        // destination.
        if ((source_.present() && !reachInput(source_, src)) || (alpha_.present() && !reachInput(alpha_, alpha))) {
            status = kRasterIllegalArgument;
            break;
        }
        std::uint8_t* d = nullptr;
        const std::int64_t line = dline + done;
        if (destination_.buffer) {
            PixelBuffer& dst = *destination_.buffer;
            if (line < 0 || line >= dst.lineCount()) {
                status = kRasterOutOfMemory;
                break;
            }
            std::uint32_t block = 0;
            const std::uint32_t b = dst.blockOfLine(static_cast<std::uint32_t>(line));
            // Crossing into another block gives up the previous one before the next is locked.
            if (lockedBlock >= 0 && lockedBlock != b)
                dst.releaseBlock(static_cast<std::uint32_t>(lockedBlock));
            d = lockedLineAddress(dst, static_cast<std::uint32_t>(line), 2, &block);
            if (!d) {
                status = kRasterOutOfMemory;
                break;
            }
            lockedBlock = block;
            const std::uint64_t offset = std::uint64_t(dst.lineInBlock(static_cast<std::uint32_t>(line))) * dst.stride();
            run = std::min<std::int64_t>(run, (dst.addressableBytes(block) - offset) / dst.stride());
        } else {
            std::int64_t reach = 0;
            // The lookup is shared with the read-only inputs; the destination's base came in as
            // writable memory, so casting const away is valid.
            d = const_cast<std::uint8_t*>(cursorLine(nullptr, destination_.base, destination_.stride,
                                                      destination_.bytes, line, &reach));
            if (!d) {
                status = kRasterIllegalArgument;
                break;
            }
            run = std::min(run, reach);
        }
        const BlitTarget target{d, destination_.stride, destination_.bitsPerPixel, static_cast<std::int32_t>(dx), 0,
                                static_cast<std::int32_t>(width), static_cast<std::int32_t>(run)};
        blitter_->blitRows(buffers, source_.present() ? &src : nullptr, alpha_.present() ? &alpha : nullptr, target);
        done += run;
    }
    // Failures leave the loop by break instead of returning, so the buffers are given back here on
    // those paths too, in reverse order of allocation.
    arena.free(scratch);
    arena.free(alphaBuffer);
    arena.free(sourceBuffer);
    return status;
}

} // namespace tarnel::jvm
