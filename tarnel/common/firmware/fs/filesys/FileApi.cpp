// The record file system's operations: databases, records, walking and
// figures, and the public entries of set-up, recovery and compaction.
#include "FileInternal.h"

#include "api/Exports.h"
#include "platform/DeviceArena.h"
#include "util/LogPrint.h"

namespace tarnel::record_fs {

using namespace detail;

namespace {

// The handle is checked first, since the record may be looked up only for a valid one.
bool isDatabaseHandle(std::uint16_t h) {
    return validHandle(h) && isDirectory(recordOf(h));
}

// Runs `work` as one public operation: the edition rises by at most one,
// and a failed check ends it with `failed`.
template <typename R, typename Work>
R operation(R failed, Work work) {
    // Operations may nest, as when DbReplaceOrphan calls DbReplaceRec. The inner one then catches
    // its own failed check, and the outer one sees an ordinary error code.
    EditionScope edition;
    try {
        return work();
    } catch (const FatalCheck&) {
        return failed;
    }
}

// A directory record's data is 8 bytes followed by the name and its terminator, so "Mail" has size
// 8 + 4 + 1 = 13. The search stops at the record's end even when no terminator is found, and a
// record of 8 bytes or less has an empty name.
std::uint32_t nameLength(std::uint32_t rec) {
    std::uint32_t size = recSize(rec);
    if (size <= 8) {
        return 0;
    }
    const char* name = reinterpret_cast<const char*>(state().base + rec + kHeaderSize + 8);
    return static_cast<std::uint32_t>(strnlen(name, size - 8));
}

// The root directory's record; a missing or broken root is a failed check.
std::uint32_t rootRecord() {
    if (!validHandle(0) || !isDirectory(recordOf(0))) {
        fail(kFileInt, __LINE__, "Root entry corrupted");
    }
    return recordOf(0);
}

// The link of `holder` that continues the chain of list head `head`.
std::uint32_t linkOffsetOf(std::uint16_t holder, std::uint16_t head) {
    // A list head points to its first member through the child link, while members point onward
    // through the next link. The same holds for the root with its databases and for a database
    // with its records.
    return holder == head ? kChildLink : kNextLink;
}

// The database of that name in the root's chain, or 0xFFFF.
std::uint16_t databaseNamed(const char* name, std::size_t length) {
    const State& s = state();
    std::uint32_t steps = 0;
    for (std::uint16_t db = linkRead(rootRecord() + kChildLink); db != 0xFFFF; ++steps) {
        // A sound chain cannot have more members than there are handles, so a higher step count
        // means that the links form a loop.
        if (!validHandle(db) || steps > s.maxHandles) {
            fail(kFileInt, __LINE__, "Invalid Directory Link");
        }
        std::uint32_t rec = recordOf(db);
        // Comparing lengths first keeps a mere prefix from matching and keeps memcmp within the
        // stored name.
        if (nameLength(rec) == length && std::memcmp(s.base + rec + kHeaderSize + 8, name, length) == 0) {
            return db;
        }
        db = linkRead(rec + kNextLink);
    }
    return 0xFFFF;
}

// The predecessor of r (0xFFFF: the end) in the chain of list head d, or
// kNotInDatabase.
std::uint32_t predecessor(std::uint16_t d, std::uint16_t r) {
    const State& s = state();
    std::uint16_t previous = d;
    std::uint16_t at = linkRead(recordOf(d) + kChildLink);
    // The test against r comes before the end test, so r = 0xFFFF finds the last member instead of
    // failing. In an empty chain that search returns d itself.
    for (std::uint32_t steps = 0; at != r; ++steps) {
        if (at == 0xFFFF) {
            return kNotInDatabase;
        }
        if (!validHandle(at) || steps > s.maxHandles) {
            fail(kFileInt, __LINE__, "Invalid record link");
        }
        previous = at;
        at = linkRead(recordOf(at) + kNextLink);
    }
    return previous;
}

// Sets the link of p (the list head d or a record of its chain) to v; a
// link whose slots are both used is written as a new version of p.
std::uint16_t relink(std::uint16_t p, std::uint16_t d, std::uint16_t v) {
    // The offset must be chosen by the holder's role: the list head changes its child link and a
    // member its next link, and rewrite is told which of the two receives v.
    std::uint32_t offset = linkOffsetOf(p, d);
    std::uint32_t rec = recordOf(p);
    if (linkSet(kFileInt, rec + offset, v)) {
        return 0;
    }
    return rewrite(p, state().base + rec + kHeaderSize, recSize(rec), v, offset == kChildLink ? 8 : 0, offset);
}

// In a chain A, B, C, removing B makes A point to C. The record itself and its handle stay in
// place, so the caller has to drop it afterwards.
std::uint16_t unlink(std::uint16_t d, std::uint16_t r) {
    std::uint32_t p = predecessor(d, r);
    if (p == kNotInDatabase) {
        return kNotInDatabase;
    }
    return relink(static_cast<std::uint16_t>(p), d, linkRead(recordOf(r) + kNextLink));
}

// Appends r: the search for 0xFFFF gives the last member, or d when the chain is empty, and that
// holder's link is set to r.
std::uint16_t link(std::uint16_t d, std::uint16_t r) {
    std::uint32_t p = predecessor(d, 0xFFFF);
    if (p == kNotInDatabase) {
        return kNotInDatabase;
    }
    if (std::uint16_t error = relink(static_cast<std::uint16_t>(p), d, r)) {
        return error;
    }
    // The record is looked up only after relink, because that call may write a new version of a
    // record and an offset taken earlier might no longer hold.
    std::uint32_t rec = recordOf(r);
    adoptRecord(kFileInt, rec);
    // DbDeleteRecRange relies on the database noted in a record to reject members of another one
    // without walking the chain.
    programHalf(kFileInt, rec + kDbHeadField, d);
    return 0;
}

// The record is deleted first because its place is found through the handle, which is given up
// next.
void dropRecord(std::uint16_t h) {
    deleteRecord(kFileInt, recordOf(h));
    freeHandle(h);
}

bool matches(const char* name, std::size_t nameLength, const char* pattern, std::size_t patternLength) {
    // Greedy matching with a single backtrack point: time bounded by the
    // product of the two lengths.
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (n < nameLength) {
        // A star in the pattern is a wildcard even when the name has a star at this place. It
        // first stands for nothing, and its position is kept for a later retry.
        if (p < patternLength && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < patternLength && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes in one more character and matching restarts behind
            // it. For "abcbd" and "a*bd", the first "b" fits but "c" does not fit "d"; the star
            // then grows over "b" and "c", and "bd" matches the rest.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over at the end may stand for nothing. An empty pattern therefore matches an
    // empty name and no other.
    while (p < patternLength && pattern[p] == '*') {
        ++p;
    }
    return p == patternLength;
}

// A caller's buffer at a 32-bit device address, or null when it lies
// outside the device arena.
const std::uint8_t* deviceBytes(std::uint32_t address, std::uint32_t length) {
    auto& arena = platform::DeviceArena::global();
    // A length of 0 is checked as one byte, so even then the address itself must lie inside the
    // arena.
    if (address == 0 || !arena.containsDevice(address, length == 0 ? 1 : length)) {
        return nullptr;
    }
    return static_cast<const std::uint8_t*>(arena.toPointer(address));
}

} // namespace

// A failed check during recovery does not leave this function. It clears the ready flag instead,
// and the operations that test it then return their own "not ready" results.
void DbRecover() {
    try {
        recover();
    } catch (const FatalCheck&) {
        state().ready = false;
        hourglass(0);
    }
}

void rebuildAfterWipe() {
    State& s = state();
    if (!s.allocated || s.edition == nullptr) {
        return;
    }
    // The edition is saved before recovery and set afterwards, so the wipe counts as exactly one
    // step, whatever recovery did to the counter.
    std::uint32_t before = *s.edition;
    DbRecover();
    *s.edition = before + 1;
}

// The version follows from the highest handle in use, not from how many are used. The table is
// scanned to its end because entries in between may be 0. If the file system is not ready, the
// highest handle counts as 0 and the lower version is returned.
std::uint32_t formatVersion() {
    const State& s = state();
    std::uint32_t highest = 0;
    for (std::uint32_t h = 0; s.ready && h < s.maxHandles; ++h) {
        if (s.table[h] != 0) {
            highest = h;
        }
    }
    LogPrint(0, kFileInt, __LINE__, "maxhandle = %d", highest);
    std::uint32_t version = highest < 0x7FFF ? 0x03010200 : 0x04000000;
    // The version holds one part per byte, so 0x03010200 is logged as 3.1.2.0.
    LogPrint(0, kFileInt, __LINE__, "FS version = %d.%d.%d.%d", version >> 24, (version >> 16) & 0xFF,
             (version >> 8) & 0xFF, version & 0xFF);
    return version;
}

void compatibilityBytes(std::uint32_t version, std::uint8_t (&bytes)[8]) {
    int major = static_cast<int>(version >> 24);
    for (int i = 0; i < 8; ++i) {
        LogPrint(0, kFileInt, __LINE__, "maxVer = %d.x.x.x, minVer = %d.x.x.x", 5, major);
        // Lists the major versions from 5 down to the given one and fills up with zeros: major 3
        // gives 5, 4, 3, 0, 0, 0, 0, 0 and major 4 gives 5, 4, 0, 0, 0, 0, 0, 0.
        bytes[i] = static_cast<std::uint8_t>(i <= 5 - major ? 5 - i : 0);
    }
}

// --- Databases ---

std::uint16_t DbGetHandle(const char* name) {
    // Returns the database of this name, or creates it when the root's chain has none, so asking
    // twice for one name does not make a second database.
    if (name == nullptr) {
        return kNullName;
    }
    if (!state().ready) {
        return kNoHandles;
    }
    return operation<std::uint16_t>(kWriteFailed, [&]() -> std::uint16_t {
        const State& s = state();
        // The search for the terminator is limited to one block, which is already more than the
        // size test below accepts.
        std::size_t length = strnlen(name, s.blockSize);
        if (std::uint16_t found = databaseNamed(name, length); found != 0xFFFF) {
            return found;
        }
        std::uint64_t size = length + 1 + 8;
        if (size >= s.blockSize - 19) {
            return kTooLarge;
        }
        std::uint16_t h = newRecord(static_cast<std::uint32_t>(size), true, nullptr);
        // Handles and error codes share the 16-bit result: values from kFirstCode upward are codes
        // and are passed on unchanged.
        if (h >= kFirstCode) {
            return h;
        }
        // The name is written before the record is linked, so a failure here leaves the root's
        // chain without a nameless database. Record offsets count from the start of the region:
        // s.region turns them into flash addresses for writing, and s.base into pointers for
        // reading.
        if (BlockWrite(s.region + recordOf(h) + kHeaderSize + 8, const_cast<char*>(name),
                       static_cast<std::int32_t>(length + 1)) != 0) {
            return kWriteFailed;
        }
        if (std::uint16_t error = link(0, h)) {
            return error;
        }
        return h;
    });
}

std::uint16_t DbDelete(const char* name) {
    if (name == nullptr) {
        return kNullName;
    }
    if (!state().ready) {
        return kNoSuchDatabase;
    }
    return operation<std::uint16_t>(kWriteFailed, [&]() -> std::uint16_t {
        const State& s = state();
        std::uint16_t found = databaseNamed(name, strnlen(name, s.blockSize));
        if (found == 0xFFFF) {
            return kNoSuchDatabase;
        }
        // The database leaves the root's chain before anything is dropped, so an unlink error
        // returns with the database record and its members not yet deleted.
        if (std::uint16_t error = unlink(0, found)) {
            return error;
        }
        // The first member must be read before the database is dropped, because its record can no
        // longer be found through a freed handle.
        std::uint16_t r = linkRead(recordOf(found) + kChildLink);
        dropRecord(found);
        // A broken link or too many steps ends this loop quietly, unlike the lookup in
        // databaseNamed, and the call still reports success.
        for (std::uint32_t count = 0; r != 0xFFFF && validHandle(r) && count <= s.maxHandles; ++count) {
            std::uint16_t next = linkRead(recordOf(r) + kNextLink);
            dropRecord(r);
            r = next;
        }
        return 0;
    });
}

std::uint16_t DbFindNext(std::uint16_t handle, const void* pattern) {
    if (pattern == nullptr) {
        return kNullName;
    }
    if (!state().ready) {
        return kNotFound;
    }
    return operation<std::uint16_t>(kNotFound, [&]() -> std::uint16_t {
        const State& s = state();
        std::uint16_t db;
        // A value from kFirstCode upward starts at the first database, and a database handle
        // continues behind that database. Passing each result back in thus visits the matches in
        // chain order until kNotFound.
        if (handle >= kFirstCode) {
            db = linkRead(rootRecord() + kChildLink);
        } else if (!validHandle(handle)) {
            return kBadHandle;
        } else if (!isDirectory(recordOf(handle))) {
            return kNotDatabase;
        } else {
            db = linkRead(recordOf(handle) + kNextLink);
        }
        const char* text = static_cast<const char*>(pattern);
        std::size_t patternLength = std::strlen(text);
        for (std::uint32_t steps = 0; db != 0xFFFF; ++steps) {
            if (!validHandle(db) || steps > s.maxHandles) {
                fail(kFileInt, __LINE__, "Invalid Directory Link");
            }
            std::uint32_t rec = recordOf(db);
            const char* name = reinterpret_cast<const char*>(s.base + rec + kHeaderSize + 8);
            if (matches(name, nameLength(rec), text, patternLength)) {
                return db;
            }
            db = linkRead(rec + kNextLink);
        }
        return kNotFound;
    });
}

// The result points into the file system's own memory and is not a copy, so it should not be kept
// across calls that may rewrite or delete the database record.
void* DbName(std::uint16_t handle) {
    if (!isDatabaseHandle(handle)) {
        return nullptr;
    }
    return state().base + recordOf(handle) + kHeaderSize + 8;
}

// The two error results differ: 0xFFFFFFFF for an invalid handle and 0xFFFFFFFE for a record that
// is no database.
std::uint32_t DbSize(std::uint16_t handle, std::uint32_t dataOnly) {
    if (!validHandle(handle)) {
        return 0xFFFFFFFF;
    }
    std::uint32_t rec = recordOf(handle);
    if (!isDirectory(rec)) {
        return 0xFFFFFFFE;
    }
    // With records of 10 and 20 bytes, dataOnly gives 30. Otherwise the three headers and the
    // database's own data are added.
    std::uint32_t total = dataOnly == 0 ? recSize(rec) + kHeaderSize : 0;
    std::uint16_t r = linkRead(rec + kChildLink);
    for (std::uint32_t count = 0; r != 0xFFFF && validHandle(r) && count <= state().maxHandles; ++count) {
        std::uint32_t at = recordOf(r);
        total += recSize(at) + (dataOnly == 0 ? kHeaderSize : 0);
        r = linkRead(at + kNextLink);
    }
    return total;
}

// --- Records ---

std::uint16_t DbAddRec(std::uint16_t db, std::uint32_t size, std::uint32_t data) {
    if (!state().ready) {
        return db >= kFirstCode ? kNoHandles : kBadHandle;
    }
    return operation<std::uint16_t>(kWriteFailed, [&]() -> std::uint16_t {
        const State& s = state();
        // A code instead of a database handle asks for an orphan, a record in no database;
        // DbAddOrphan or DbReplaceOrphan can use it later.
        bool orphan = db >= kFirstCode;
        if (!orphan) {
            if (!validHandle(db)) {
                return kBadHandle;
            }
            if (db == 0) {
                return kRootGiven;
            }
            if (!isDirectory(recordOf(db))) {
                return kNotDatabase;
            }
        }
        if (std::uint64_t(size) >= s.blockSize - 19) {
            return kTooLarge;
        }
        const std::uint8_t* bytes = nullptr;
        // A data address of 0 creates the record without writing its contents, which can then be
        // filled through DbAndRec.
        if (data != 0) {
            bytes = deviceBytes(data, size);
            if (bytes == nullptr) {
                return kWriteFailed;
            }
        }
        // The source pointer is passed by address, so newRecord can change it; the write below
        // must use the value it has after this call.
        std::uint16_t h = newRecord(size, false, &bytes);
        if (h >= kFirstCode) {
            return h;
        }
        if (bytes != nullptr && size != 0 &&
            BlockWrite(s.region + recordOf(h) + kHeaderSize, const_cast<std::uint8_t*>(bytes),
                       static_cast<std::int32_t>(size)) != 0) {
            return kWriteFailed;
        }
        // Linking comes last, so a database does not gain a record whose contents could not be
        // written.
        if (!orphan) {
            if (std::uint16_t error = link(db, h)) {
                return error;
            }
        }
        return h;
    });
}

// Writes over existing data in place. Flash writes only clear bits, so the result is the AND of
// old and new: 0xF0 written over 0x3C leaves 0x30.
std::uint16_t DbAndRec(std::uint16_t handle, const void* source, std::uint32_t length, std::uint32_t offset) {
    if (!validHandle(handle)) {
        return kBadHandle;
    }
    std::uint32_t rec = recordOf(handle);
    if (isDirectory(rec)) {
        return kIsDatabase;
    }
    // The 64-bit sum keeps a large offset from wrapping past the test. A write that ends exactly
    // at the record's end is accepted.
    if (std::uint64_t(recSize(rec)) < std::uint64_t(length) + offset) {
        return kPastEnd;
    }
    if (BlockWrite(state().region + rec + kHeaderSize + offset, const_cast<void*>(source),
                   static_cast<std::int32_t>(length)) != 0) {
        return kWriteFailed;
    }
    return 0;
}

std::uint16_t DbReplaceRec(std::uint16_t handle, std::uint32_t size, const void* data) {
    if (!validHandle(handle)) {
        return kBadHandle;
    }
    return operation<std::uint16_t>(kWriteFailed, [&]() -> std::uint16_t {
        const State& s = state();
        std::uint32_t rec = recordOf(handle);
        if (isDirectory(rec)) {
            return kIsDatabase;
        }
        if (std::uint64_t(size) >= s.blockSize - 19) {
            return kTooLarge;
        }
        // The old next link is carried into the new version, so the record keeps its place in the
        // chain and its successors stay reachable.
        return rewrite(handle, static_cast<const std::uint8_t*>(data), size, linkRead(rec + kNextLink), 0,
                       kNextLink);
    });
}

std::uint16_t DbReplaceOrphan(std::uint16_t handle, std::uint16_t orphan) {
    if (!validHandle(orphan)) {
        return kBadHandle;
    }
    if (!isOrphan(recordOf(orphan))) {
        return kNotOrphan;
    }
    return operation<std::uint16_t>(kWriteFailed, [&]() -> std::uint16_t {
        std::uint32_t rec = recordOf(orphan);
        // The contents are taken straight from the orphan's record, which is why the orphan is
        // dropped only after the replacement has succeeded.
        std::uint16_t result = DbReplaceRec(handle, recSize(rec), state().base + rec + kHeaderSize);
        if (result == 0 && validHandle(orphan)) {
            dropRecord(orphan);
        }
        return result;
    });
}

// The orphan keeps its handle and contents and is merely appended to the chain. The arguments are
// checked before the operation starts, so a refused call opens no edition scope.
std::uint16_t DbAddOrphan(std::uint16_t db, std::uint16_t orphan) {
    if (!validHandle(db)) {
        return kBadHandle;
    }
    if (db == 0) {
        return kRootGiven;
    }
    if (!isDirectory(recordOf(db))) {
        return kNotDatabase;
    }
    if (!validHandle(orphan)) {
        return kBadHandle;
    }
    if (!isOrphan(recordOf(orphan))) {
        return kNotOrphan;
    }
    return operation<std::uint16_t>(kWriteFailed, [&]() -> std::uint16_t { return link(db, orphan); });
}

std::uint16_t DbDeleteRec(std::uint16_t db, std::uint16_t handle) {
    if (!validHandle(handle)) {
        return kBadHandle;
    }
    if (isDirectory(recordOf(handle))) {
        return kIsDatabase;
    }
    return operation<std::uint16_t>(kWriteFailed, [&]() -> std::uint16_t {
        // A code in place of the database means an orphan, which has no chain to be unlinked from.
        if (db >= kFirstCode) {
            if (!isOrphan(recordOf(handle))) {
                return kNotOrphan;
            }
            dropRecord(handle);
            return 0;
        }
        if (!validHandle(db)) {
            return kBadHandle;
        }
        if (!isDirectory(recordOf(db))) {
            return kNotDatabase;
        }
        // Membership is proved by the walk along the chain: a record of another database gives
        // kNotInDatabase and is not dropped.
        if (std::uint16_t error = unlink(db, handle)) {
            return error;
        }
        dropRecord(handle);
        return 0;
    });
}

// The range leaves out first and includes last. In a chain A, B, C, D, the call with A and C
// deletes B and C and links A to D. Passing the database itself as first starts the range at its
// first record.
std::uint16_t DbDeleteRecRange(std::uint16_t db, std::uint16_t first, std::uint16_t last) {
    if (!validHandle(db)) {
        return kBadHandle;
    }
    if (!isDirectory(recordOf(db))) {
        return kNotDatabase;
    }
    if (first != db) {
        if (!validHandle(first)) {
            return kBadHandle;
        }
        if (isDirectory(recordOf(first))) {
            return kIsDatabase;
        }
    }
    if (!validHandle(last)) {
        return kBadHandle;
    }
    if (isDirectory(recordOf(last))) {
        return kIsDatabase;
    }
    if (first == last) {
        return kBadRange;
    }
    // The noted database is compared first, which rejects foreign records cheaply; the order of
    // the two is found out only by the walk below.
    if ((first != db && recDbHead(recordOf(first)) != db) || recDbHead(recordOf(last)) != db) {
        return kNotInDatabase;
    }
    return operation<std::uint16_t>(kWriteFailed, [&]() -> std::uint16_t {
        const State& s = state();
        std::uint32_t head = recordOf(first);
        std::uint16_t start = linkRead(head + (first == db ? kChildLink : kNextLink));
        std::uint32_t count = 0;
        // The walk runs before anything is changed, so when last does not come after first,
        // kBadRange is returned with the chain intact.
        for (std::uint16_t r = start; r != last; ++count) {
            if (r == 0xFFFF) {
                return kBadRange;
            }
            if (!validHandle(r) || count > s.maxHandles) {
                fail(kFileInt, __LINE__, "Invalid record link");
            }
            r = linkRead(recordOf(r) + kNextLink);
        }
        // One link change takes the whole range out of the chain before its records are dropped,
        // so the chain does not lead to deleted records in between.
        if (std::uint16_t error = relink(first, db, linkRead(recordOf(last) + kNextLink))) {
            return error;
        }
        for (std::uint16_t r = start;;) {
            // The successor is read while the handle still leads to the record. The end test
            // follows the drop so that last is deleted too.
            std::uint16_t next = linkRead(recordOf(r) + kNextLink);
            dropRecord(r);
            if (r == last) {
                break;
            }
            r = next;
        }
        return 0;
    });
}

// Walks the handle table and not a chain, since orphans belong to none. The first error ends the
// walk and is returned, with the orphans before it already gone.
std::uint16_t DbDeleteAllOrphans() {
    const State& s = state();
    for (std::uint32_t h = 0; s.ready && h < s.maxHandles; ++h) {
        if (validHandle(static_cast<std::uint16_t>(h)) && isOrphan(recordOf(static_cast<std::uint16_t>(h)))) {
            if (std::uint16_t result = DbDeleteRec(0xFFFF, static_cast<std::uint16_t>(h))) {
                return result;
            }
        }
    }
    return 0;
}

// --- Walking ---

std::uint16_t DbFirstRec(std::uint16_t db) {
    if (!validHandle(db)) {
        return kBadHandle;
    }
    std::uint32_t rec = recordOf(db);
    if (!isDirectory(rec)) {
        return kNotDatabase;
    }
    std::uint16_t first = linkRead(rec + kChildLink);
    // An empty database is reported as kWriteFailed, the same value DbNextRec gives at the end of
    // a chain, so a walking loop needs one end test.
    return first == 0xFFFF ? kWriteFailed : first;
}

// The kind of record is not checked, so a database handle leads on to the next database in the
// root's chain.
std::uint16_t DbNextRec(std::uint16_t handle) {
    if (!validHandle(handle)) {
        return kBadHandle;
    }
    std::uint16_t next = linkRead(recordOf(handle) + kNextLink);
    return next == 0xFFFF ? kWriteFailed : next;
}

std::uint32_t DbRecSize(std::uint16_t handle, std::uint32_t dataOnly) {
    if (!validHandle(handle)) {
        return 0xFFFFFFFF;
    }
    return recSize(recordOf(handle)) + (dataOnly == 0 ? kHeaderSize : 0);
}

// --- Tables and figures ---

void* DbPointTable() {
    return state().allocated ? state().table : nullptr;
}

// A caller can compare this value with an earlier one to notice changes. It is 0 while there is no
// counter.
std::uint32_t DbPointTableEdition() {
    return state().edition != nullptr ? *state().edition : 0;
}

// Gives the live counter, which changes under the caller, and null when none is set up.
void* DbPointTableEditionPointer() {
    return state().edition;
}

std::uint32_t DbFreeRec() {
    const State& s = state();
    return s.ready ? s.maxHandles - s.handlesInUse : 0;
}

std::uint32_t DbFreeSpace() {
    const State& s = state();
    std::uint32_t total = 0;
    for (std::uint32_t b = 0; s.ready && b < s.numBlocks; ++b) {
        // The block at segForClean is left out here and in DbMaxNewRecSize, so neither figure
        // counts its space towards new records.
        if (b != s.segForClean) {
            total += s.freeSpace[b];
        }
    }
    return total;
}

// Looks for the fullest measure of free space in a single block, not the total, since a record has
// to fit within one block.
std::uint32_t DbMaxNewRecSize(std::uint32_t kind) {
    const State& s = state();
    std::int64_t largest = 0;
    for (std::uint32_t b = 0; s.ready && b < s.numBlocks; ++b) {
        if (b != s.segForClean) {
            largest = std::max<std::int64_t>(largest, s.freeSpace[b]);
        }
    }
    if (kind == 0 || kind == 1) {
        largest -= 16;
    } else if (kind == 2) {
        largest -= 8;
    }
    // The signed 64-bit value may drop below 0 by the deduction: 12 free bytes with kind 0 give
    // -4, which is returned as 0.
    return largest < 0 ? 0 : static_cast<std::uint32_t>(largest);
}

void DbMaxHandles(std::uint32_t* maxHandles, std::uint32_t* second) {
    if (maxHandles != nullptr) {
        *maxHandles = state().maxHandles;
    }
    if (second != nullptr) {
        *second = 10;
    }
}

void DbFileSysInfo(void* record) {
    const State& s = state();
    if (record == nullptr) {
        return;
    }
    // The figures are gathered in a local array that starts as zeros, so the caller's record is
    // completely filled even when the file system is not ready.
    std::uint32_t info[5] = {0, 0, 0, 0, 0};
    if (s.ready) {
        std::uint32_t sector = FlashSectorSize(s.region);
        info[0] = s.region;
        info[1] = s.numBlocks;
        info[2] = s.blockSize;
        info[3] = s.cleanCount;
        info[4] = sector != 0 ? s.blockSize / sector : 0;
    }
    std::memcpy(record, info, sizeof info);
}

// Walks the records of each block from header to header and programs over the data of those that
// are no longer live, leaving their headers so that later walks can still step across them.
void DbSecure() {
    if (!state().ready) {
        return;
    }
    operation<int>(0, [&]() -> int {
        const State& s = state();
        for (std::uint32_t b = 0; b < s.numBlocks; ++b) {
            LogPrint(0, kFileInt, __LINE__, "Securing block number %d", b);
            std::uint32_t end = blockEnd(b);
            for (std::uint32_t rec = blockStart(b) + 4; end - rec >= kHeaderSize;) {
                std::uint32_t size = recSize(rec);
                // A size of 0xFFFFFFFF is what erased flash reads as, so no further records follow
                // in this block.
                if (size == 0xFFFFFFFF) {
                    break;
                }
                std::uint64_t bytes = rounded(size);
                // If the status test fails or the record would pass the block's end, its size is
                // no guide to the next header. The rest of the block behind this header is then
                // programmed in one go and the walk of the block ends.
                if (flagZeros(recStatus(rec), kValidMask) || rec + bytes > end) {
                    program(kFileInt, rec + kHeaderSize, nullptr, end - rec - kHeaderSize);
                    break;
                }
                if (!isLive(rec)) {
                    // A dead directory keeps its first 8 bytes: with size 13, the 5 bytes from
                    // offset 8 are programmed. A plain record is programmed from its first data
                    // byte.
                    std::uint32_t from = isDirectory(rec) ? std::min<std::uint32_t>(8, size) : 0;
                    program(kFileInt, rec + kHeaderSize + from, nullptr, size - from);
                }
                rec += static_cast<std::uint32_t>(bytes);
            }
        }
        return 0;
    });
}

// Cleans at most one block per call and returns 1 if it did, so a caller can spread the work and
// stop at 0.
std::uint32_t DbCleanOneSector() {
    if (!state().ready) {
        return 0;
    }
    return operation<std::uint32_t>(0, [&]() -> std::uint32_t {
        State& s = state();
        for (std::uint32_t i = 1; i <= s.numBlocks; ++i) {
            // The search starts behind the block cleaned last and comes to that one at the end:
            // with 4 blocks and roundRobin 2 the order is 3, 0, 1, 2.
            std::uint32_t b = (s.roundRobin + i) % s.numBlocks;
            if (b == s.segForClean || b == s.currSeg) {
                continue;
            }
            // A block qualifies when less than three quarters of its free space is its erased
            // tail. With 1000 bytes free, a tail of 700 qualifies (2800 < 3000) and one of 750
            // does not. A block with nothing free never qualifies.
            if (std::uint64_t(s.erasedTail[b]) * 4 < std::uint64_t(s.freeSpace[b]) * 3) {
                // The current write block is put back after cleaning, so new records continue
                // where they were being written before.
                std::uint32_t write = s.currSeg;
                cleanBlock(b, nullptr, false);
                s.currSeg = write;
                s.roundRobin = b;
                return 1;
            }
        }
        return 0;
    });
}

std::uint32_t DbCompact() {
    if (!state().ready) {
        return 0;
    }
    // The count or code that compact gives is passed on; a failed check inside it turns into 0,
    // the same result as when the file system is not ready.
    return operation<std::uint32_t>(0, [&]() -> std::uint32_t { return compact(); });
}

} // namespace tarnel::record_fs
