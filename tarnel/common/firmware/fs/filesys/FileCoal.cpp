// Moving records, the optimisation's greedy search and the compaction of
// the whole record file system.
#include "FileInternal.h"

#include "util/LogPrint.h"

namespace tarnel::record_fs::detail {

// Copies a record to the start of the block's erased tail, points its handle there and then
// deletes the old copy. The new copy starts as an orphan and is adopted only after that delete.
// The handle number stays the same, so links that name it need no change.
void moveRecord(std::uint32_t rec, std::uint32_t block, const std::uint8_t** pointer) {
    State& s = state();
    std::uint32_t size = recSize(rec);
    std::uint64_t bytes = rounded(size);
    if (block >= s.numBlocks || bytes > s.erasedTail[block]) {
        fail(kFileCoal, __LINE__, "Invalid destination");
    }
    std::uint32_t to = tailStart(block);
    if (word(to) != 0xFFFFFFFF) {
        fail(kFileCoal, __LINE__, "Writing in unerased area");
    }
    bool directory = isDirectory(rec);
    std::uint16_t h = recHandle(rec);
    ensureInUse(kFileCoal, block);
    followPointer(pointer, rec, bytes, to);
    programWord(kFileCoal, to + kSizeField, size);
    programHalf(kFileCoal, to + kLengthField, kHeaderSize);
    if (directory) {
        programHalf(kFileCoal, to + kHeaderSize, kDirectoryMarker);
    }
    programHalf(kFileCoal, to + kStatusField, directory ? kNewDirectory : kNewData);
    programHalf(kFileCoal, to + kHandleField, h);
    pointEntry(h, to);
    // Both counters drop by the rounded size: 10 data bytes take (10 + 19) & ~3 = 28 bytes, header
    // included.
    s.freeSpace[block] -= static_cast<std::uint32_t>(bytes);
    s.erasedTail[block] -= static_cast<std::uint32_t>(bytes);
    copyData(kFileCoal, rec, to);
    std::uint16_t next = linkRead(rec + kNextLink);
    if (next != 0xFFFF) {
        linkSet(kFileCoal, to + kNextLink, next);
    }
    deleteRecord(kFileCoal, rec);
    // Deleting clears only the live bits, so the old header still tells whether the record was an
    // orphan.
    if (!isOrphan(rec)) {
        adoptRecord(kFileCoal, to);
        if (recDbHead(rec) != 0xFFFF) {
            programHalf(kFileCoal, to + kDbHeadField, recDbHead(rec));
        }
    }
    if (s.table[h] == 0) {
        fail(kFileCoal, __LINE__, "Lost a record");
    }
}

// Plays through moving each candidate's live records, first fit, into a copy of the erased tails,
// so flash and counters stay untouched. A record that fits nowhere stays and adds nothing. With
// 1000 bytes free and records of 300 and 280 bytes placed elsewhere, the gain is 1580, enough for
// a need of 1500. The first block that reaches the need wins.
int greedySearch(std::uint32_t need, std::uint32_t limit, int exclude) {
    State& s = state();
    std::size_t capacity = s.solution.size();
    for (std::uint32_t c = 0; c < limit; ++c) {
        if (c == s.segForClean || static_cast<int>(c) == exclude) {
            continue;
        }
        std::array<std::uint32_t, kMaxNumOfBlock> tails = s.erasedTail;
        std::uint64_t gain = s.freeSpace[c];
        std::size_t count = 0;
        bool rejected = false;
        std::uint32_t end = blockEnd(c);
        for (std::uint32_t rec = blockStart(c) + 4; end - rec >= kHeaderSize;) {
            std::uint32_t size = recSize(rec);
            if (size == 0xFFFFFFFF) {
                break;
            }
            if (flagZeros(recStatus(rec), kValidMask)) {
                rejected = true;
                break;
            }
            std::uint64_t bytes = rounded(size);
            if (rec + bytes > end) {
                break;
            }
            std::uint16_t h = recHandle(rec);
            std::uint16_t next = linkRead(rec + kNextLink);
            if (isLive(rec) && h < s.maxHandles && (next == 0xFFFF || next < s.maxHandles)) {
                for (std::uint32_t d = 0; d < limit; ++d) {
                    if (d == s.segForClean || d == c || static_cast<int>(d) == exclude || tails[d] < bytes) {
                        continue;
                    }
                    // One entry is kept for the end mark, so a list of 1024 entries takes at most
                    // 1023 moves.
                    if (count + 1 >= capacity) {
                        LogPrint(0, kFileCoal, __LINE__, "GreedySearch(): solution too big");
                        rejected = true;
                        break;
                    }
                    // Handle in the upper half, destination in the lower: handle 5 to block 3 is
                    // 0x00050003.
                    s.solution[count++] = std::uint32_t(h) << 16 | d;
                    tails[d] -= static_cast<std::uint32_t>(bytes);
                    gain += bytes;
                    break;
                }
                if (rejected) {
                    break;
                }
            }
            rec += static_cast<std::uint32_t>(bytes);
        }
        if (!rejected && gain >= need) {
            if (count < capacity) {
                s.solution[count] = 0xFFFFFFFF;
            }
            return static_cast<int>(c);
        }
    }
    return -1;
}

namespace {

// Moves the records of the solution list; a destination at or beyond
// `limit` is refused.
void moveSolution(std::uint32_t limit, const std::uint8_t** pointer) {
    State& s = state();
    for (std::size_t i = 0; i < s.solution.size() && s.solution[i] != 0xFFFFFFFF; ++i) {
        std::uint16_t h = static_cast<std::uint16_t>(s.solution[i] >> 16);
        std::uint32_t d = s.solution[i] & 0xFFFF;
        if (d >= limit) {
            fail(kFileCoal, __LINE__, "Moved record beyond bound");
        }
        if (h >= s.maxHandles || s.table[h] == 0) {
            fail(kFileCoal, __LINE__, "Lost a record");
        }
        moveRecord(recordOf(h), d, pointer);
    }
}

// The lowest block below `limit` but the spare and `other` whose erased
// tail holds `bytes`, or -1.
int destinationFor(std::uint64_t bytes, std::uint32_t limit, std::uint32_t other) {
    const State& s = state();
    for (std::uint32_t d = 0; d < limit; ++d) {
        // Only the erased tail counts, since the bytes of deleted records cannot be written again
        // until their block is cleaned.
        if (d != s.segForClean && d != other && s.erasedTail[d] >= bytes) {
            return static_cast<int>(d);
        }
    }
    return -1;
}

// Moves the live records of b into blocks below limit. On false, some may already have moved, and
// they stay in their new places. The deleted copies remain in b until it is cleaned.
bool evacuate(std::uint32_t b, std::uint32_t limit) {
    std::uint32_t end = blockEnd(b);
    for (std::uint32_t rec = blockStart(b) + 4; end - rec >= kHeaderSize;) {
        std::uint32_t size = recSize(rec);
        if (size == 0xFFFFFFFF || flagZeros(recStatus(rec), kValidMask)) {
            break;
        }
        std::uint64_t bytes = rounded(size);
        if (rec + bytes > end) {
            fail(kFileCoal, __LINE__, "Record extends beyond end of sector");
        }
        if (isLive(rec)) {
            int d = destinationFor(bytes, limit, b);
            if (d < 0) {
                // b is excluded as candidate and as destination, so rec stays valid while other
                // blocks are rearranged. Cleaning the candidate changes the spare too, hence the
                // second search for a destination.
                int c = greedySearch(static_cast<std::uint32_t>(bytes), limit, static_cast<int>(b));
                if (c < 0) {
                    return false;
                }
                moveSolution(limit, nullptr);
                cleanBlock(static_cast<std::uint32_t>(c), nullptr, false);
                d = destinationFor(bytes, limit, b);
                if (d < 0) {
                    return false;
                }
            }
            moveRecord(rec, static_cast<std::uint32_t>(d), nullptr);
        }
        rec += static_cast<std::uint32_t>(bytes);
    }
    return true;
}

std::uint32_t totalFreeSpace() {
    const State& s = state();
    std::uint32_t total = 0;
    for (std::uint32_t b = 0; b < s.numBlocks; ++b) {
        total += s.freeSpace[b];
    }
    return total;
}

} // namespace

// Cleans up to three blocks with the most free space, which turns deleted bytes into erased tail,
// then plans and carries out moves out of one block. That block has enough free space on return
// but may still hold deleted records; makeRoom() cleans or erases it.
int optimise(std::uint32_t need, const std::uint8_t** pointer) {
    State& s = state();
    std::array<bool, kMaxNumOfBlock> chosen{};
    for (int round = 0; round < 3; ++round) {
        int best = -1;
        for (std::uint32_t b = 0; b < s.numBlocks; ++b) {
            if (b == s.segForClean || chosen[b]) {
                continue;
            }
            if (best < 0 || s.freeSpace[b] > s.freeSpace[best]) {
                best = static_cast<int>(b);
            }
        }
        if (best < 0) {
            break;
        }
        chosen[best] = true;
        cleanBlock(static_cast<std::uint32_t>(best), pointer, false);
    }
    int c = greedySearch(need, s.numBlocks, -1);
    if (c < 0) {
        LogPrint(0, kFileCoal, __LINE__, "Solution not found: FreeSpace=%d, NumHandles=%d", totalFreeSpace(),
                 s.handlesInUse);
        return -1;
    }
    moveSolution(s.numBlocks, pointer);
    return c;
}

// Cleans the blocks, makes block 0 the spare, then empties blocks from the top down into lower
// ones. The result is the size from block 0 through the last block not emptied: blocks of 0x20000
// bytes and lastSeg 4 give 0xA0000.
std::uint32_t compact() {
    State& s = state();
    for (std::uint32_t b = 0; b < s.numBlocks; ++b) {
        if (b != s.segForClean) {
            cleanBlock(b, nullptr, false);
        }
    }
    // A block with this much free space has no live records, though deleted ones may still be in
    // its flash.
    const std::uint32_t empty = s.blockSize - 4;
    if (s.segForClean != 0) {
        if (s.freeSpace[0] == empty) {
            std::uint32_t b = 1;
            while (b < s.numBlocks && (b == s.segForClean || s.freeSpace[b] == empty)) {
                ++b;
            }
            if (b >= s.numBlocks) {
                LogPrint(1, kFileCoal, __LINE__, "No records to compact. FS is Blank.");
                return s.blockSize;
            }
            evacuate(b, s.numBlocks);
            cleanBlock(b, nullptr, false);
        }
        // Forced because a block without deleted bytes would be skipped, and the swap is what
        // counts here: block 0 is copied into the spare and becomes the spare itself.
        cleanBlock(0, nullptr, true);
    }
    if (s.segForClean != 0) {
        fail(kFileCoal, __LINE__, "Evacuate/CleanSeg not behaving as expected");
    }
    std::uint32_t lastSeg = s.numBlocks - 1;
    // With lastSeg as the limit, records only move to lower blocks, so blocks already emptied stay
    // empty.
    while (lastSeg != s.segForClean && lastSeg > 1 && evacuate(lastSeg, lastSeg)) {
        --lastSeg;
    }
    std::uint32_t runStart = 0;
    for (std::uint32_t b = 1; b <= s.numBlocks; ++b) {
        bool emptyHere = s.freeSpace[runStart] == empty;
        // The pass with b == numBlocks closes the last run; testing b first avoids reading
        // freeSpace beyond the blocks.
        if (b == s.numBlocks || (s.freeSpace[b] == empty) != emptyHere) {
            LogPrint(0, kFileCoal, __LINE__, emptyHere ? "Segs %d-%d empty" : "Segs %d-%d not empty", runStart, b - 1);
            runStart = b;
        }
    }
    LogPrint(0, kFileCoal, __LINE__, "lastSeg == %d", lastSeg);
    LogPrint(0, kFileCoal, __LINE__, "SegForClean == %d", s.segForClean);
    return (lastSeg + 1) * s.blockSize;
}

} // namespace tarnel::record_fs::detail
