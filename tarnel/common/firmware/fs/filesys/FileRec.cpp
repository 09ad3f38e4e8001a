// Start-up recovery of the record file system: finishes or undoes the
// cleanings a power cut interrupted, completes torn status flags, keeps one
// copy of each handle, repairs broken links and back-pointers, and rebuilds
// the RAM state from what lies on flash.
//
// Beyond the plain rules, recovery keeps what a power cut would otherwise
// lose, with the on-flash format unchanged:
//   - of two live orphan copies of one handle (a cut move), the copy with
//     more programmed bits in its header and data is kept (the first met on
//     a tie); an unfinished copy has fewer;
//   - a block header whose upper halfword is 0 but which is no copy marker
//     is a torn clearing of a marker (markers are below 0x10000, and a torn
//     marker write leaves its upper halfword erased): it is finished to 0;
//     so is a marker naming a block in use whose live records are not all
//     copied into the marked block;
//   - a link's slot 0 that names a record out of range, free, of the wrong
//     kind, already reached, or adopted into another database is not
//     followed: the link is read from slot 1 when that is set (finishing the
//     clearing of slot 0), else the chain is cut there; a DbHead counts as
//     another database's only when a cut write of this one cannot have left
//     it, and a record whose next link holds no handle keeps its place
//     with the link repaired the same way;
//   - a link with both slots set whose slot 0 is a bit-subset of a member
//     of the list that leads to slot 1 but that slot 0 cannot reach is a
//     torn clearing: it is read from slot 1; a slot 0 with slot 1 erased
//     that names no member of the list while a member with more bits ends
//     the list unreached is a torn clearing to none;
//   - an unlinked orphan database record (a cut database creation) is
//     dropped.
// One case stays beyond the format: a torn first write of a link that
// happens to name another orphan attaches that orphan to the chain.
#include "FileInternal.h"

#include "api/Exports.h"
#include "common/src/DeviceFlash.h"
#include "platform/DeviceArena.h"
#include "util/LogPrint.h"

#include <bit>
#include <set>

namespace tarnel::record_fs::detail {

namespace {

constexpr std::int64_t kEraseMark = -2;
constexpr std::int64_t kCompleteMark = -3;

// The source block a copy marker names, or -1.
int markerSource(std::uint32_t value, std::uint32_t self) {
    if (value % 255 != 0 || value / 255 < 2) {
        return -1;
    }
    std::uint32_t n = value / 255 - 2;
    return n < state().numBlocks && n != self ? static_cast<int>(n) : -1;
}

// Calls `visit(rec)` for each record of the block that the walk reaches
// (stopping at the erased end, an invalid record or one past the block).
template <typename Visit>
void walkBlock(std::uint32_t block, Visit visit) {
    std::uint32_t end = blockEnd(block);
    for (std::uint32_t rec = blockStart(block) + 4; end - rec >= kHeaderSize;) {
        std::uint32_t size = recSize(rec);
        if (size == 0xFFFFFFFF || flagZeros(recStatus(rec), kValidMask)) {
            return;
        }
        std::uint64_t bytes = rounded(size);
        if (rec + bytes > end) {
            return;
        }
        visit(rec);
        rec += static_cast<std::uint32_t>(bytes);
    }
}

bool liveHere(std::uint32_t rec) {
    return isLive(rec);
}

// Whether every live record of block n has a live copy in block copy.
bool copiedInto(std::uint32_t n, std::uint32_t copy) {
    std::set<std::uint16_t> handles;
    walkBlock(copy, [&](std::uint32_t rec) {
        if (liveHere(rec)) {
            handles.insert(recHandle(rec));
        }
    });
    bool all = true;
    walkBlock(n, [&](std::uint32_t rec) {
        if (liveHere(rec) && handles.count(recHandle(rec)) == 0) {
            all = false;
        }
    });
    return all;
}

bool holdsLiveRecords(std::uint32_t block) {
    bool any = false;
    walkBlock(block, [&](std::uint32_t rec) { any = any || liveHere(rec); });
    return any;
}

void repairBlockHeaders(std::vector<std::uint32_t>& headers) {
    State& s = state();
    LogPrint(0, kFileRec, __LINE__, "Looking for partially erased blocks");
    // Torn clearings of copy markers are finished first.
    for (std::uint32_t j = 0; j < s.numBlocks; ++j) {
        std::uint32_t v = headers[j];
        if (v == 0 || v == 0xFFFFFFFF || (v >> 16) != 0) {
            continue;
        }
        int n = markerSource(v, j);
        if (n < 0 || (headers[n] == 0 && !copiedInto(static_cast<std::uint32_t>(n), j))) {
            programWord(kFileRec, blockStart(j), 0);
            headers[j] = 0;
        }
    }
    std::vector<std::int64_t> marks(headers.begin(), headers.end());
    std::vector<bool> referenced(s.numBlocks, false);
    bool any = false;
    for (std::uint32_t j = 0; j < s.numBlocks; ++j) {
        if (headers[j] != 0 && headers[j] != 0xFFFFFFFF) {
            any = true;
            int n = markerSource(headers[j], j);
            if (n >= 0) {
                referenced[n] = true;
            }
        }
    }
    if (any) {
        for (std::uint32_t j = 0; j < s.numBlocks; ++j) {
            if (headers[j] == 0 || headers[j] == 0xFFFFFFFF) {
                continue;
            }
            int n = markerSource(headers[j], j);
            if (n < 0) {
                marks[j] = kEraseMark;
            } else if (referenced[j]) {
                marks[j] = kEraseMark;
                if (headers[n] == 0xFFFFFFFF) {
                    marks[n] = kEraseMark;
                }
            } else {
                marks[n] = kEraseMark;
                marks[j] = kCompleteMark;
            }
        }
    }
    for (std::uint32_t j = 0; j < s.numBlocks; ++j) {
        if (marks[j] == kEraseMark || (marks[j] == 0xFFFFFFFF && !blockBlank(j))) {
            eraseBlock(kFileRec, j);
            headers[j] = 0xFFFFFFFF;
        } else if (marks[j] == kCompleteMark) {
            programWord(kFileRec, blockStart(j), 0);
            headers[j] = 0;
        }
    }
}

std::uint32_t programmedBits(std::uint32_t rec) {
    std::uint64_t bytes = std::min<std::uint64_t>(kHeaderSize + std::uint64_t(recSize(rec)),
                                                  blockEnd(blockOf(rec)) - rec);
    std::uint32_t zeros = 0;
    const std::uint8_t* at = state().base + rec;
    for (std::uint64_t i = 0; i < bytes; ++i) {
        zeros += static_cast<std::uint32_t>(std::popcount(static_cast<std::uint8_t>(~at[i])));
    }
    return zeros;
}

void duplicate(std::uint16_t h, std::uint32_t rec) {
    State& s = state();
    if (s.table[h] == kDroppedMark) {
        LogPrint(0, kFileRec, __LINE__, "Dropping another copy of record %d", h);
        deleteRecord(kFileRec, rec);
        return;
    }
    std::uint32_t old = recordOf(h);
    bool oldAdopted = flagZeros(recStatus(old), kOrphanMask);
    bool newAdopted = flagZeros(recStatus(rec), kOrphanMask);
    if (oldAdopted && !newAdopted) {
        LogPrint(0, kFileRec, __LINE__, "Dropping orphan version of record %d", h);
        deleteRecord(kFileRec, rec);
    } else if (!oldAdopted && newAdopted) {
        LogPrint(0, kFileRec, __LINE__, "Replaced orphan version of record %d", h);
        deleteRecord(kFileRec, old);
        s.table[h] = dataAddress(rec);
    } else if (!oldAdopted) {
        LogPrint(0, kFileRec, __LINE__, "Keeping the more complete orphan copy of record %d", h);
        if (programmedBits(rec) > programmedBits(old)) {
            deleteRecord(kFileRec, old);
            s.table[h] = dataAddress(rec);
        } else {
            deleteRecord(kFileRec, rec);
        }
    } else {
        LogPrint(0, kFileRec, __LINE__, "Dropping two copies of record %d", h);
        deleteRecord(kFileRec, old);
        deleteRecord(kFileRec, rec);
        s.table[h] = kDroppedMark;
        --s.handlesInUse;
    }
}

// A next link whose value is no handle was torn: a torn clearing of slot 0
// goes on with slot 1 when that is set, a torn clearing of slot 1 is
// finished, and a torn first write cuts the link (the record stays).
void repairNextLink(std::uint32_t rec) {
    const State& s = state();
    std::uint32_t at = rec + kNextLink;
    std::uint16_t slot0 = half(at);
    std::uint16_t slot1 = half(at + 2);
    if (slot0 != 0 && slot0 != 0xFFFF && slot0 >= s.maxHandles) {
        LogPrint(0, kFileRec, __LINE__, "Truncating link chain at record %d", recHandle(rec));
        if (slot1 != 0xFFFF && slot1 < s.maxHandles) {
            programHalf(kFileRec, at, 0);
        } else {
            linkClear(kFileRec, at);
        }
    } else if (slot0 == 0 && slot1 != 0xFFFF && slot1 != 0 && slot1 >= s.maxHandles) {
        LogPrint(0, kFileRec, __LINE__, "Truncating link chain at record %d", recHandle(rec));
        programHalf(kFileRec, at + 2, 0);
    }
}

void buildTable() {
    State& s = state();
    LogPrint(0, kFileRec, __LINE__, "Building the pointer table.");
    std::memset(s.table, 0, std::size_t(s.maxHandles) * 4);
    s.handlesInUse = 0;
    for (std::uint32_t j = 0; j < s.numBlocks; ++j) {
        kickWatchdog();
        s.freeSpace[j] = s.blockSize - 4;
        std::uint32_t end = blockEnd(j);
        std::uint32_t stop = end;
        std::uint32_t rec = blockStart(j) + 4;
        while (end - rec >= kHeaderSize) {
            kickWatchdog();
            std::uint16_t status = recStatus(rec);
            std::uint16_t fixed = status;
            for (std::uint16_t mask : {kValidMask, kLiveMask, kDirectoryMask, kOrphanMask}) {
                if ((fixed & mask) != 0 && (fixed & mask) != mask) {
                    fixed &= static_cast<std::uint16_t>(~mask);
                }
            }
            if (fixed != status) {
                programHalf(kFileRec, rec + kStatusField, fixed);
                LogPrint(0, kFileRec, __LINE__, "recovering bad flag at rec: %d", s.region + rec);
            }
            if (flagZeros(fixed, kValidMask)) {
                break;
            }
            std::uint32_t size = recSize(rec);
            if (size == 0xFFFFFFFF) {
                if (FlashCheck(s.region + rec, end - rec) != 0) {
                    stop = rec;
                } else {
                    LogPrint(0, kFileRec, __LINE__, "Marking block %d beyond %x invalid (1)", j, rec - blockStart(j));
                    programHalf(kFileRec, rec + kStatusField, recStatus(rec) & kInvalidate);
                }
                break;
            }
            std::uint64_t bytes = rounded(size);
            if (rec + bytes > end) {
                LogPrint(0, kFileRec, __LINE__, "Marking Block %d beyond %x invalid (2)", j, rec - blockStart(j));
                programHalf(kFileRec, rec + kStatusField, recStatus(rec) & kInvalidate);
                break;
            }
            if (flagOnes(fixed, kLiveMask)) {
                std::uint16_t h = recHandle(rec);
                if (h < s.maxHandles) {
                    repairNextLink(rec);
                }
                std::uint16_t next = linkRead(rec + kNextLink);
                if (h < s.maxHandles && (next == 0xFFFF || next < s.maxHandles)) {
                    s.freeSpace[j] -= static_cast<std::uint32_t>(bytes);
                    if (s.table[h] == 0) {
                        s.table[h] = dataAddress(rec);
                        ++s.handlesInUse;
                    } else {
                        duplicate(h, rec);
                    }
                } else {
                    LogPrint(0, kFileRec, __LINE__, "Dropping bad record %d", h);
                    programHalf(kFileRec, rec + kStatusField, recStatus(rec) & kDelete);
                }
            }
            rec += static_cast<std::uint32_t>(bytes);
        }
        s.erasedTail[j] = end - stop;
    }
}

class Collector {
public:
    Collector() : marked_(state().maxHandles, false) {}

    bool pass() {
        State& s = state();
        LogPrint(0, kFileRec, __LINE__, "Starting garbage collection");
        if (s.table[0] != 0 && s.table[0] != kDroppedMark && !isDirectory(recordOf(0))) {
            LogPrint(0, kFileRec, __LINE__, "Dropping bad record %d", 0);
            deleteRecord(kFileRec, recordOf(0));
            freeHandle(0);
        }
        if (s.table[0] != 0 && s.table[0] != kDroppedMark) {
            marked_[0] = true;
            std::uint32_t holder = recordOf(0);
            std::uint32_t linkAt = holder + kChildLink;
            for (std::uint16_t db = follow(holder, linkAt, true, 0); db != 0xFFFF;) {
                marked_[db] = true;
                std::uint32_t dbRec = recordOf(db);
                std::uint32_t owner = dbRec;
                std::uint32_t at = dbRec + kChildLink;
                for (std::uint16_t r = follow(owner, at, false, db); r != 0xFFFF;) {
                    marked_[r] = true;
                    owner = recordOf(r);
                    at = owner + kNextLink;
                    r = follow(owner, at, false, db);
                }
                db = follow(dbRec, dbRec + kNextLink, true, 0);
            }
        }
        for (std::uint32_t h = 0; h < s.maxHandles; ++h) {
            if (s.table[h] == kDroppedMark) {
                s.table[h] = 0;
                continue;
            }
            if (s.table[h] == 0) {
                continue;
            }
            std::uint32_t rec = recordOf(static_cast<std::uint16_t>(h));
            bool orphan = isOrphan(rec);
            if (!marked_[h] && orphan && isDirectory(rec)) {
                LogPrint(1, kFileRec, __LINE__, "Dropping unlinked database %d", h);
                deleteRecord(kFileRec, rec);
                freeHandle(static_cast<std::uint16_t>(h));
            } else if (!marked_[h] && orphan) {
                LogPrint(1, kFileRec, __LINE__, "We are attempting a FAST reset: orphan %d not dropped", h);
                if (recDbHead(rec) != 0xFFFF) {
                    fail(kFileRec, __LINE__, "Unlinked orphan has DbHead populated");
                }
            } else if (!marked_[h]) {
                LogPrint(0, kFileRec, __LINE__, "Dropping unlinked record %d", h);
                deleteRecord(kFileRec, rec);
                freeHandle(static_cast<std::uint16_t>(h));
            } else if (orphan) {
                if (recDbHead(rec) != 0xFFFF) {
                    fail(kFileRec, __LINE__, "Linked orphan has DbHead populated");
                }
                LogPrint(0, kFileRec, __LINE__, "Adopting linked orphan %d", h);
                adoptRecord(kFileRec, rec);
            }
        }
        return true;
    }

private:
    // Whether a link may lead to v: a record in use, of the expected kind,
    // not reached before, and not adopted into another list.
    bool acceptable(std::uint16_t v, bool directory, std::uint16_t head) {
        const State& s = state();
        if (v >= s.maxHandles || s.table[v] == 0 || s.table[v] == kDroppedMark || marked_[v]) {
            return false;
        }
        std::uint32_t rec = recordOf(v);
        std::uint16_t dbHead = recDbHead(rec);
        // A DbHead that a cut write of `head` may have left holds all of
        // head's one bits; recovery finishes it later. One that names
        // another database whose chain holds the record is that database's
        // (a torn link of this list named it).
        return isDirectory(rec) == directory && (dbHead & head) == head &&
               (dbHead == head || directory || !inChainOf(dbHead, v));
    }

    // Whether database d's chain, as its links read, holds record v.
    bool inChainOf(std::uint16_t d, std::uint16_t v) {
        const State& s = state();
        if (d >= s.maxHandles || s.table[d] == 0 || s.table[d] == kDroppedMark || !isDirectory(recordOf(d))) {
            return false;
        }
        std::uint32_t steps = 0;
        for (std::uint16_t at = linkRead(recordOf(d) + kChildLink); steps++ <= s.maxHandles;) {
            if (at == v) {
                return true;
            }
            if (at >= s.maxHandles || s.table[at] == 0 || s.table[at] == kDroppedMark) {
                return false;
            }
            at = linkRead(recordOf(at) + kNextLink);
        }
        return false;
    }

    // Whether v is a member of the list of `head` (or of the databases) as
    // the list's own writes leave it: live, adopted, its DbHead whole.
    bool member(std::uint16_t v, bool directory, std::uint16_t head) {
        return acceptable(v, directory, head) && !isOrphan(recordOf(v)) && recDbHead(recordOf(v)) == head;
    }

    // Whether following next links from `from` reaches `to` (within the
    // handles in use, never through a record already reached).
    bool reaches(std::uint16_t from, std::uint16_t to) {
        const State& s = state();
        std::uint32_t steps = 0;
        for (std::uint16_t at = from; steps++ <= s.maxHandles;) {
            at = linkRead(recordOf(at) + kNextLink);
            if (at == to) {
                return true;
            }
            if (at >= s.maxHandles || s.table[at] == 0 || s.table[at] == kDroppedMark || marked_[at]) {
                return false;
            }
        }
        return false;
    }

    // A link moves from A to B by writing B into slot 1 and then clearing
    // slot 0, and B always lies down A's chain. With both slots set and
    // slot 0 naming a record in use, either the clearing has not begun
    // (slot 0 is A, slot 1 B or a torn write of it) or it was torn (slot 0
    // is a bit-subset of A, slot 1 B whole). It was torn when a member of
    // the list whose handle holds all of slot 0's one bits and more leads
    // to slot 1 but cannot be reached from slot 0: that member is A, which
    // only this link names.
    bool tornClearing(std::uint16_t slot0, std::uint16_t slot1, bool directory, std::uint16_t head) {
        const State& s = state();
        if (slot0 == slot1 || !acceptable(slot1, directory, head)) {
            return false;
        }
        for (std::uint32_t a = (slot0 + 1u) | slot0; a < s.maxHandles; a = (a + 1) | slot0) {
            auto candidate = static_cast<std::uint16_t>(a);
            if (member(candidate, directory, head) && reaches(candidate, slot1) && !reaches(slot0, candidate)) {
                return true;
            }
        }
        return false;
    }

    // A link cleared to none (its list's last record deleted) keeps slot 1
    // erased; a torn clearing leaves a bit-subset of the last record's
    // handle in slot 0. Such a value may name a record that is no member of
    // bits), which a link only names while that record is being linked at
    // the end, or moved or rewritten (its new copy an orphan until adopted,
    // its old one deleted but still on flash). A member whose handle holds
    // all of slot 0's bits, that ends the list and that slot 0 cannot reach
    // shows the clearing.
    bool tornEnd(std::uint16_t slot0, bool directory, std::uint16_t head) {
        const State& s = state();
        if (member(slot0, directory, head) || hadVersionIn(slot0, head)) {
            return false;
        }
        for (std::uint32_t a = (slot0 + 1u) | slot0; a < s.maxHandles; a = (a + 1) | slot0) {
            auto candidate = static_cast<std::uint16_t>(a);
            if (member(candidate, directory, head) && linkRead(recordOf(candidate) + kNextLink) == 0xFFFF &&
                !reaches(slot0, candidate)) {
                return true;
            }
        }
        return false;
    }

    // Whether flash still holds a deleted version of h that was a member of
    // the list of `head`: h is then that member's new version, written by a
    // move or a rewrite that the cut stopped before it was adopted.
    bool hadVersionIn(std::uint16_t h, std::uint16_t head) {
        bool found = false;
        for (std::uint32_t block = 0; block < state().numBlocks && !found; ++block) {
            walkBlock(block, [&](std::uint32_t rec) {
                found = found || (recHandle(rec) == h && !isLive(rec) && !isOrphan(rec) && recDbHead(rec) == head);
            });
        }
        return found;
    }

    // The record the link at `at` (in the record `holder`) leads to, or
    // 0xFFFF; a link that leads nowhere acceptable is cut.
    std::uint16_t follow(std::uint32_t holder, std::uint32_t at, bool directory, std::uint16_t head) {
        std::uint16_t slot0 = half(at);
        std::uint16_t slot1 = half(at + 2);
        if (slot0 == 0xFFFF) {
            return 0xFFFF;
        }
        std::uint16_t value = slot0;
        if (slot0 != 0 && slot1 != 0xFFFF &&
            (!acceptable(slot0, directory, head) || tornClearing(slot0, slot1, directory, head))) {
            programHalf(kFileRec, at, 0);
            value = slot1;
        } else if (slot0 == 0) {
            value = slot1;
        }
        if (value == 0 || value == 0xFFFF) {
            return 0xFFFF;
        }
        if (acceptable(value, directory, head) && (slot1 != 0xFFFF || !tornEnd(value, directory, head))) {
            return value;
        }
        LogPrint(0, kFileRec, __LINE__, "Truncating link chain at record %d", recHandle(holder));
        linkClear(kFileRec, at);
        return 0xFFFF;
    }

    std::vector<bool> marked_;
};

// Writes the list head into each member's DbHead where it is missing.
void fillDbHead(std::uint32_t rec, std::uint16_t head) {
    if (recDbHead(rec) == head) {
        return;
    }
    LogPrint(1, kFileRec, __LINE__, "Updating DbHead ptr for record %d", recHandle(rec));
    programHalf(kFileRec, rec + kDbHeadField, head);
    if (recDbHead(rec) != head) {
        fail(kFileRec, __LINE__, "DbHead is corrupt!");
    }
}

void scanDbHeads() {
    State& s = state();
    LogPrint(0, kFileRec, __LINE__, "Scanning for missing DbHead pointers");
    std::uint32_t steps = 0;
    std::uint32_t root = recordOf(0);
    for (std::uint16_t db = linkRead(root + kChildLink); db != 0xFFFF && steps++ <= s.maxHandles;) {
        std::uint32_t dbRec = recordOf(db);
        fillDbHead(dbRec, 0);
        for (std::uint16_t r = linkRead(dbRec + kChildLink); r != 0xFFFF && steps++ <= s.maxHandles;) {
            std::uint32_t rec = recordOf(r);
            fillDbHead(rec, db);
            r = linkRead(rec + kNextLink);
        }
        db = linkRead(dbRec + kNextLink);
    }
}

} // namespace

void recover() {
    State& s = state();
    s.ready = false;
    LogPrint(0, kFileRec, __LINE__, "Starting Recovery");
    if (!s.allocated || s.maxHandles == 0) {
        fail(kFileRec, __LINE__, "you must call DbAllocateMemory() before InitHeap()");
    }
    std::uint32_t info[5] = {};
    if (BlockGetInfo(info) != 1) {
        fail(kFileRec, __LINE__, "serious error in block FS init");
    }
    if (info[3] != 2) {
        LogPrint(1, kFileRec, __LINE__, "Unknown OptimalWriteSize %d", info[3]);
    }
    if (info[4] != 1) {
        LogPrint(1, kFileRec, __LINE__, "Unknown MinimumWriteSize %d, data loss is likely", info[4]);
    }
    s.numBlocks = info[1];
    s.blockSize = info[2];
    LogPrint(0, kFileRec, __LINE__, "DbRecover called for %d sectors %d bytes", s.numBlocks, s.blockSize);
    if (s.numBlocks > kMaxNumOfBlock) {
        fail(kFileRec, __LINE__, "NumOfBlock > MaxNumOfBlock");
    }
    if (s.numBlocks < 2 || s.blockSize < 64 || s.blockSize % 4 != 0 || s.blockSize >= kMaxBlockSize) {
        fail(kFileRec, __LINE__, "Bad block layout");
    }
    s.region = BlockAddr(0);
    auto& arena = platform::DeviceArena::global();
    if (!arena.containsDevice(s.region, std::size_t(s.numBlocks) * s.blockSize)) {
        fail(kFileRec, __LINE__, "Bad block layout");
    }
    s.base = static_cast<std::uint8_t*>(arena.toPointer(s.region));
    s.ready = true;  // the helpers below may read the table while recovery runs
    hourglass(1);

    std::vector<std::uint32_t> headers(s.numBlocks);
    for (std::uint32_t j = 0; j < s.numBlocks; ++j) {
        headers[j] = word(blockStart(j));
    }
    repairBlockHeaders(headers);

    int spare = -1;
    for (std::uint32_t j = 0; j < s.numBlocks && spare < 0; ++j) {
        if (headers[j] == 0xFFFFFFFF) {
            spare = static_cast<int>(j);
        }
    }
    if (spare < 0) {
        for (std::uint32_t j = 0; j < s.numBlocks && spare < 0; ++j) {
            if (!holdsLiveRecords(j)) {
                spare = static_cast<int>(j);
            }
        }
        if (spare < 0) {
            fail(kFileRec, __LINE__, "No block without live records to clean into");
        }
        eraseBlock(kFileRec, static_cast<std::uint32_t>(spare));
    }
    s.segForClean = static_cast<std::uint32_t>(spare);

    buildTable();
    Collector collector;
    for (std::uint32_t passes = 0; passes < s.maxHandles && !collector.pass(); ++passes) {
    }

    int best = -1;
    for (std::uint32_t j = 0; j < s.numBlocks; ++j) {
        if (j != s.segForClean && (best < 0 || s.erasedTail[j] > s.erasedTail[best])) {
            best = static_cast<int>(j);
        }
    }
    LogPrint(0, kFileRec, __LINE__, "Picked %d as the new start block", best);
    if (word(blockStart(static_cast<std::uint32_t>(best))) != 0) {
        programWord(kFileRec, blockStart(static_cast<std::uint32_t>(best)), 0);
    }
    s.currSeg = static_cast<std::uint32_t>(best);

    if (s.table[0] == 0) {
        LogPrint(0, kFileRec, __LINE__, "Creating a root directory");
        if (s.erasedTail[s.currSeg] < 32 && makeRoom(32, nullptr) != 0) {
            fail(kFileRec, __LINE__, "Failed to make log space");
        }
        std::uint32_t rec = writeHeader(kFileRec, s.currSeg, 16, 0, true);
        ++s.handlesInUse;
        const std::uint8_t tail[8] = {5, 1, 0, 0, 0, 0, 0, 0};
        program(kFileRec, rec + kHeaderSize + 8, tail, sizeof tail);
        adoptRecord(kFileRec, rec);
    }
    scanDbHeads();
    hourglass(0);
    *s.edition = 0;
    LogPrint(0, kFileRec, __LINE__, "Recovery complete");
}

} // namespace tarnel::record_fs::detail
