// The natives of object groups, the persistent store, secure-old-objects
// mode and event-log sources through the native table, over the fake host.
#include "jvm/core/Collector.h"
#include "jvm/core/EventLogSnapshots.h"
#include "jvm/core/ObjectGroups.h"
#include "jvm/core/PersistentObjects.h"
#include "jvm/host/OldObjects.h"
#include "jvm/host/VmSystem.h"
#include "jvm/natives/test/NativeRowTest.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace tarnel::jvm {
namespace {

// Calls native rows by the short names of this table and checks what they do to objects, handles
// and records. The third number of a row counts argument cells, so a 64-bit argument takes two.
// The fixture hangs its nodes on process 0's object, which keeps them reachable, and swaps in a
// host whose record calls go to lists the tests can read. A second fixture builds on it for
// event-log snapshots, whose entries are read by position until the position array is forgotten.
const std::vector<test::NativeRowSpec> kPersistenceRows = {
    {"group", 171, 1, "word"},          {"ungroup", 172, 1, "word"},       {"isGrouped", 173, 1, "word"},
    {"groupReference", 174, 1, "word"}, {"flashBytes", 178, 1, "word"},    {"flashBytesTraced", 179, 1, "word"},
    {"commitReachable", 180, 1, "void"}, {"makeWritable", 181, 1, "word"}, {"reachableBytes", 182, 1, "word"},
    {"clearBit", 136, 1, "void"},       {"setBit", 137, 1, "void"},        {"isBitClear", 138, 1, "word"},
    {"save", 139, 0, "void"},           {"rootObject", 207, 0, "word"},    {"setRootObject", 208, 1, "void"},
    {"storeObject", 209, 0, "word"},    {"persist", 210, 2, "void"},       {"deleteRoot", 214, 1, "void"},
    {"findRoot", 211, 3, "word"},       {"getRoot", 213, 1, "word"},       {"setSecure", 191, 1, "void"},
    {"isSecure", 192, 0, "word"},       {"mark", 193, 1, "void"},          {"unmark", 194, 1, "void"},
    {"any", 195, 0, "word"},            {"count", 196, 0, "word"},         {"anyStored", 197, 0, "word"},
    {"countStored", 198, 0, "word"},    {"isOld", 199, 1, "word"},         {"clearOld", 200, 0, "void"},
    {"register", 150, 4, "void"},       {"sources", 144, 0, "word"},       {"sourceName", 151, 2, "word"},
    {"push", 285, 1, "void"},           {"pushAlso", 1131, 1, "void"},     {"forget", 143, 1, "void"},
    {"guidAt", 145, 1, "long"},         {"timeAt", 146, 1, "long"},        {"levelAt", 148, 1, "word"},
    {"dataAt", 147, 1, "word"},         {"clearLog", 149, 0, "void"},      {"bindMethods", 1112, 2, "void"},
};

// Field order fixes the word numbers used below: next is word 0, other word 1 and id word 2. The
// weak-reference test relies on words 0 and 1 as referent and list link.
const char* const kNodeClass = "class Node\n  field next ref\n  field other ref\n  field id int\nend\n";

test::FakeHost& fake() { return test::FakeHost::instance(); }

// The event log's database kept by the test, in filing order.
constexpr std::uint32_t kEventLogDb = 2;
// Lives outside the fixture so that the host's lambdas reach it without a capture. It outlasts a
// test, so SetUp clears it.
std::vector<std::uint32_t> eventRecords;

class PersistenceNatives : public test::NativeRowTest {
protected:
    PersistenceNatives() : NativeRowTest(kPersistenceRows, kNodeClass) {}
    void SetUp() override {
        NativeRowTest::SetUp();
        eventRecords.clear();
        // Copies the host in use first, so that slots not replaced below keep working as before.
        host = *p.vm->host;
        host.eventLogDb = [] { return kEventLogDb; };
        // The database number picks the list: the event log's records go to the test's own list
        // and the rest to the fake's, which keeps log records out of the counts made on
        // persistList.
        host.addOrphan = [](std::uint32_t db, std::uint32_t r) {
            if (db == kEventLogDb)
                eventRecords.push_back(r);
            else
                test::FakeHost::instance().persistList.push_back(r);
        };
        host.deleteRecord = [](std::uint32_t db, std::uint32_t r) {
            std::erase(db == kEventLogDb ? eventRecords : test::FakeHost::instance().persistList, r);
        };
        // Record 0 means that there is none, so an empty list answers 0.
        host.firstRecord = [](std::uint32_t db) {
            const auto& list = db == kEventLogDb ? eventRecords : test::FakeHost::instance().persistList;
            return list.empty() ? 0u : list.front();
        };
        // Answers 0 both for the last record and for one that is not in the list, which ends a
        // walk in either case.
        host.nextRecord = [](std::uint32_t db, std::uint32_t r) {
            const auto& list = db == kEventLogDb ? eventRecords : test::FakeHost::instance().persistList;
            const auto at = std::find(list.begin(), list.end(), r);
            return at == list.end() || at + 1 == list.end() ? 0u : *(at + 1);
        };
        original = p.vm->host;
        p.vm->host = &host;
        // Runs after the host is swapped, so that the log starts on the database lambdas above.
        ASSERT_EQ(vmEventLogInit(p.vm), status::kOk);
        // The nodes live as elements of process 0's object.
        holder = array(jtype::kObject, 8);
        // From here the collector reaches whatever lies in the holder's eight slots; a node whose
        // slot is overwritten needs another holder.
        p.vm->processTable[0].processObject = holder;
    }
    void TearDown() override {
        vmForgetInstance();
        vmEventLogCount();
        // `host` is a member of this fixture and is destroyed before the base's VM, so the VM must
        // not keep pointing at it.
        p.vm->host = original;
    }
    // A persistable node, held in slot `slot` of the holder.
    ObjectRef node(std::uint32_t slot, std::uint32_t id) {
        const ObjectRef n = vmNewInstance(t, cls("Node"));
        vmSetHeaderBit(vmRefToHeader(p.vm, n), hdr::kPersistable);
        field(n, 2, id);
        // The offset is in bytes, so slot 2 lies at 8. The store comes before the pop below; in
        // the other order the node would for a moment be held by nothing.
        wrU32(vmArrayWritableElement(p.vm, holder, 4 * slot), n);
        vmPreventGCPop(p.vm, n);  // held by the holder from here on
        return n;
    }
    // `i` counts words, so the id, word 2, is written at byte 8. The address is asked for anew at
    // each write, since objects can move.
    void field(ObjectRef n, std::uint32_t i, std::uint32_t v) { wrU32(vmMakeWritable(p.vm, n) + 4 * i, v); }
    std::uint32_t fieldOf(ObjectRef n, std::uint32_t i) { return rdU32(vmRefToAddress(p.vm, n) + 4 * i); }
    // Says where the object lies now (RAM, flash chunk, retired) from its handle's state byte,
    // with the other bits masked off.
    std::uint8_t kind(ObjectRef r) { return p.vm->handles.states[vmRefHandle(r)] & hstate::kKindMask; }
    // Appends `v` as two cells, which is how the rows with a 64-bit argument count it.
    static std::vector<std::uint32_t> withLong(std::vector<std::uint32_t> cells, std::uint64_t v) {
        return withDouble(std::move(cells), v);
    }
    HostInterface host{};
    const HostInterface* original = nullptr;
    ObjectRef holder = 0;
};

TEST_F(PersistenceNatives, ObjectRowsRaiseOnNull) {
    for (const char* row : {"group", "ungroup", "isGrouped", "flashBytes", "flashBytesTraced", "commitReachable",
                            "makeWritable", "reachableBytes", "clearBit", "setBit", "isBitClear"})
        EXPECT_EQ(raised(row, {0}), "NullPointerException") << row;
    // Null is no old object, and marking it does nothing.
    EXPECT_EQ(raised("mark", {0}), "");
    EXPECT_EQ(word("isOld", {0}), 0u);
    EXPECT_EQ(word("groupReference", {0}), 0u);
}

TEST_F(PersistenceNatives, AGroupIsFormedReferencedThroughItsHeadAndUngroupedOnlyAtItsHead) {
    const ObjectRef head = node(0, 1);
    const ObjectRef member = node(1, 2);
    field(head, 0, member);
    EXPECT_EQ(word("group", {head}), 1u);
    EXPECT_EQ(word("isGrouped", {head}), 1u);
    EXPECT_EQ(word("isGrouped", {member}), 1u);
    const ObjectRef throughHead = word("groupReference", {member});
    EXPECT_EQ(vmRefHandle(throughHead), vmRefHandle(head));
    // A member is named by the head's handle plus a part in the low 14 bits. The head's own
    // reference comes back unchanged, as checked next.
    EXPECT_NE(throughHead & 0x3FFF, 0u);
    EXPECT_EQ(word("groupReference", {head}), head);
    EXPECT_GT(word("flashBytes", {head}), 0u);
    // Taken before the traced call, so that the growth checked below comes from it.
    const std::uint32_t counted = p.vm->collector.groupCopiedBytes;
    EXPECT_EQ(word("flashBytesTraced", {head}), word("flashBytes", {head}));
    EXPECT_GT(p.vm->collector.groupCopiedBytes, counted);  // only the traced form counts
    EXPECT_NE(fake().output.find("LMM: "), std::string::npos);
    EXPECT_EQ(word("group", {head}), 1u);  // already grouped: true at once
    EXPECT_EQ(raised("ungroup", {member}), "IllegalArgumentException");
    // Ungrouping hands back a reference that replaces `head`. The id read through it is still 1,
    // so the contents came along.
    const ObjectRef fresh = word("ungroup", {head});
    ASSERT_NE(vmRefHandle(fresh), 0u);
    EXPECT_EQ(word("isGrouped", {fresh}), 0u);
    EXPECT_EQ(fieldOf(fresh, 2), 1u);
    const ObjectRef plain = node(2, 3);
    // An object that is in no group is returned as it is.
    EXPECT_EQ(word("ungroup", {plain}), plain);
}

TEST_F(PersistenceNatives, AGraphTooBigForOneGroupAnswersFalseWithoutAnException) {
    ObjectRef first = node(0, 0);
    // Makes kGroupMaxObjects + 1 nodes with the first one, a single chain that is one too long for
    // a group.
    for (std::uint32_t i = 1; i <= kGroupMaxObjects; ++i) {
        const ObjectRef n = node(1, i);
        field(n, 0, first);
        first = n;
        // Slot 0 takes the new front of the chain before the next round reuses slot 1. The older
        // nodes stay reachable through the next fields.
        wrU32(vmArrayWritableElement(p.vm, holder, 0), first);
    }
    EXPECT_EQ(raised("group", {first}), "");
    // Asked a second time after the first refusal, so a failed try must leave no half-made group
    // behind.
    EXPECT_EQ(word("group", {first}), 0u);
    EXPECT_EQ(word("isGrouped", {first}), 0u);
}

TEST_F(PersistenceNatives, AGraphMovesToFlashAndBackAndPersistsThroughTheStoreRows) {
    const ObjectRef a = node(0, 1);
    const ObjectRef b = node(1, 2);
    field(a, 0, b);
    const std::uint32_t bytes = word("reachableBytes", {a});
    // The count follows references: a includes b through its next field, while b reaches nothing
    // more.
    EXPECT_GT(bytes, word("reachableBytes", {b}));
    word("commitReachable", {a});
    EXPECT_EQ(kind(a), hstate::kKindFlashChunk);
    EXPECT_EQ(kind(b), hstate::kKindFlashChunk);
    // Named with a alone, yet the kinds below show that b comes back to RAM with it.
    EXPECT_EQ(word("makeWritable", {a}), 1u);
    EXPECT_EQ(kind(a), hstate::kKindRam);
    EXPECT_EQ(kind(b), hstate::kKindRam);

    word("setRootObject", {a});
    EXPECT_EQ(word("rootObject", {}), a);
    // Set by hand to b, not to the root a, so the next check tells the store object from the root
    // object.
    p.vm->persistenceLock = b;
    EXPECT_EQ(word("storeObject", {}), b);
    p.vm->persistenceLock = 0;
    word("persist", {a, 1});
    EXPECT_EQ(kind(a), hstate::kKindRetired);
    EXPECT_EQ(kind(b), hstate::kKindRetired);
    // Deferred: the store root persists only when the scope ends.
    const ObjectRef c = node(2, 3);
    word("setRootObject", {c});
    // Inside the scope save leaves c in RAM and just sets the pending flag. Ending the scope
    // clears the flag, and the save after it is the one whose move to the retired kind is checked.
    vmBeginDeferredPersistence(p.vm);
    word("save", {});
    EXPECT_EQ(kind(c), hstate::kKindRam);
    EXPECT_TRUE(vmStateFlag(p.vm, vmstate::kDirtyBitsPending));
    ASSERT_EQ(vmEndDeferredPersistence(p.vm), status::kOk);
    EXPECT_FALSE(vmStateFlag(p.vm, vmstate::kDirtyBitsPending));
    word("save", {});
    EXPECT_EQ(kind(c), hstate::kKindRetired);
}

TEST_F(PersistenceNatives, ARootRecordIsDeletedAndOtherRecordsAreLeft) {
    const ObjectRef a = node(0, 1);
    // The first two cells are the key and the third is the object to file under it; getRoot then
    // gives the object back by record number.
    const std::uint32_t record = word("findRoot", {0x42, 0, a});
    ASSERT_NE(record, 0u);
    EXPECT_EQ(word("getRoot", {record}), a);
    word("persist", {a, 1});
    // Persisting a files one more record at the end of the list. It is a record of the store but
    // not a root.
    const std::uint32_t loose = fake().persistList.back();
    // Tries no record, a record that is not a root and a number not in use. Both filed records
    // must still be there afterwards.
    for (std::uint32_t bad : {0u, loose, 0xFFFFu}) word("deleteRoot", {bad});
    EXPECT_EQ(fake().persistList.size(), 2u);
    word("deleteRoot", {record});
    EXPECT_EQ(fake().persistList, std::vector<std::uint32_t>{loose});
    EXPECT_EQ(word("getRoot", {record}), 0u);
}

TEST_F(PersistenceNatives, OldObjectMarksCountOnlyInSecureMode) {
    const ObjectRef a = node(0, 1);
    const ObjectRef b = node(1, 2);
    struct Step {
        const char* what;
        const char* row;
        ObjectRef arg;
        bool secure;
        std::uint32_t isOldA, count, any;
    } steps[] = {
        {"mode off", "mark", a, false, 0, 0, 0},
        {"mode on", "setSecure", 1, true, 0, 0, 0},
        {"mark a", "mark", a, true, 1, 1, 1},
        {"mark b", "mark", b, true, 1, 2, 1},
        {"unmark a", "unmark", a, true, 0, 1, 1},
        {"clear", "clearOld", 0, true, 0, 0, 0},
        {"mark again", "mark", a, true, 1, 1, 1},
        {"mode off", "setSecure", 0, false, 0, 0, 0},
    };
    for (const Step& s : steps) {
        word(s.row, s.arg ? std::vector<std::uint32_t>{s.arg} : std::vector<std::uint32_t>{0});
        EXPECT_EQ(word("isSecure", {}), s.secure ? 1u : 0u) << s.what;
        EXPECT_EQ(word("isOld", {a}), s.isOldA) << s.what;
        EXPECT_EQ(word("count", {}), s.count) << s.what;
        EXPECT_EQ(word("any", {}), s.any) << s.what;
        EXPECT_EQ(word("countStored", {}), 0u) << s.what;  // none of them lies in the store
        EXPECT_EQ(word("anyStored", {}), 0u) << s.what;
    }
    // Built from the last handle of the table, which none of this test's nodes has taken; unlike
    // null, it raises.
    EXPECT_EQ(raised("mark", {vmMakeRef(p.vm->handles.count - 1, 0)}), "IllegalArgumentException");
}

// The method-table row gives the object its table (header bit 26 and a
// ring node naming the target); null raises.
TEST_F(PersistenceNatives, TheMethodTableRowGivesAnObjectItsTable) {
    const ObjectRef object = node(0, 1);
    const ObjectRef target = node(1, 2);
    EXPECT_EQ(raised("bindMethods", {0, target}), "NullPointerException");
    EXPECT_EQ(raised("bindMethods", {object, target}), "");
    EXPECT_TRUE(vmHeaderBit(vmRefToHeader(p.vm, object), hdr::kMethodRecord));
    const MethodRecordNode* n = vmFindMethodRing(p.vm, vmRefHandle(object));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->target, target);
    vmRemoveAllMethodRings(p.vm);
}

TEST_F(PersistenceNatives, RegisteredSourcesAreListedWithTheirNames) {
    EXPECT_EQ(word("sourceName", withLong({}, 7)), 0u);
    for (std::uint64_t guid : {0x1122334455667788ull, 7ull}) {
        // The cells follow the row's order: two for the guid, one for the 1 and one for the name
        // array, four in all.
        std::vector<std::uint32_t> args = withLong({}, guid);
        args.push_back(1);
        const ObjectRef name = array(jtype::kByte, 3);
        ArrayWindow w(t, name, true);
        // For guid 7 the first letter is 'a' + 7 % 5 = 'c', so the name is "cde", as read back
        // below.
        for (std::uint32_t i = 0; i < 3; ++i) w.set(i, static_cast<std::int32_t>('a' + guid % 5 + i));
        // Closes the window before the row gets the array.
        w.unlock();
        args.push_back(name);
        word("register", args);
    }
    const ObjectRef guids = word("sources", {});
    ASSERT_EQ(vmArrayLength(t, guids), 2u);
    std::uint64_t got[2];
    ArrayWindow w(t, guids, false);
    ASSERT_EQ(w.copyOut(0, got, 2), status::kOk);
    // The order is that of registration, not of size: the large guid was registered first.
    EXPECT_EQ(got[0], 0x1122334455667788ull);
    EXPECT_EQ(got[1], 7ull);
    const ObjectRef name = word("sourceName", withLong({}, 7));
    ASSERT_NE(vmRefHandle(name), 0u);
    EXPECT_EQ(text(name), "cde");
}

TEST_F(PersistenceNatives, PushedObjectsBecomeWeakReferencesOnTheVmList) {
    const ObjectRef first = node(0, 1);
    const ObjectRef second = node(1, 2);
    const ObjectRef referent = node(2, 3);
    field(first, 0, referent);  // data word 0: the referent
    wrU32(vmArrayWritableElement(p.vm, holder, 4 * 2), 0);  // held by the weak reference alone
    // The list may already hold something, so its old front is kept to check the far end of the
    // chain.
    const ObjectRef head = p.vm->weakReferenceList;
    word("push", {first});
    word("pushAlso", {second});
    // Linking it in again would point first at second while second points at first, and the list
    // would run in a circle.
    word("push", {first});  // already on the list: it stays where it is
    EXPECT_EQ(p.vm->weakReferenceList, second);
    EXPECT_EQ(fieldOf(second, 1), first);
    // Word 1 is the link: second leads to first, and first to the old front.
    EXPECT_EQ(fieldOf(first, 1), head);
    EXPECT_TRUE(vmObjectIsWeakReference(vmRefToHeader(p.vm, first)));
    // A full collection clears the referent nothing else holds.
    ASSERT_EQ(vmCollect(p.vm, gckind::kFull), status::kOk);
    EXPECT_EQ(fieldOf(first, 0), 0u);
    struct Case {
        ObjectRef object;
        const char* raised;
    } cases[] = {{0, "NullPointerException"},
                 {array(jtype::kInt, 4), "IllegalArgumentException"},
                 {vmMakeRef(p.vm->handles.count - 1, 0), "IllegalArgumentException"}};
    // The int array has room for a referent and a link, so it is refused for what it is and not
    // for its size.
    for (const Case& c : cases) EXPECT_EQ(raised("push", {c.object}), c.raised) << c.object;
}

} // namespace
} // namespace tarnel::jvm

namespace tarnel::jvm {
namespace {

// The log's snapshots copy its entries into a record of their own and are
// held until Java code forgets their position array.
class EventLogSnapshots : public PersistenceNatives {
protected:
    // A snapshot kept in slot `slot` of the holder; its record.
    std::uint32_t snapshot(std::uint32_t slot, ObjectRef* positions) {
        EXPECT_EQ(vmEventLogSnapshot(t, positions), status::kOk);
        EXPECT_NE(*positions, 0u);
        // Keeps the position array reachable; a snapshot whose array is dropped goes at a
        // collection.
        wrU32(vmArrayWritableElement(p.vm, holder, 4 * slot), *positions);
        // A position is the record number in the high half and the byte offset in the low half.
        // The number returned has a meaning when the log held at least one entry.
        return element(*positions, 0) >> 16;
    }
    std::uint32_t element(ObjectRef a, std::uint32_t i) { return rdU32(vmArrayWritableElement(p.vm, a, 4 * i)); }
    void add(std::uint64_t guid, const std::string& data) {
        // Time 5000 and level 2 are fixed here, and the tests below expect them back.
        ASSERT_EQ(vmEventLogAdd(guid, 5000, data.data(), static_cast<std::uint32_t>(data.size()), 2), status::kOk);
    }
};

TEST_F(EventLogSnapshots, ASnapshotCopiesEveryEntryOldestFirst) {
    const std::vector<std::pair<std::uint64_t, std::string>> entries = {{11, "one"}, {22, ""}, {33, std::string(900, 'x')}};
    for (const auto& [guid, data] : entries) add(guid, data);
    ObjectRef positions = 0;
    const std::uint32_t record = snapshot(0, &positions);
    ASSERT_EQ(vmArrayLength(t, positions), entries.size());
    const std::uint8_t* bytes = test::VmProgram::host().record(record);
    EXPECT_EQ(rdU32(bytes), kSnapshotTag);
    // The entries start after the four-byte tag. An entry takes 15 bytes plus its data, so the
    // three lie at 4, 4 + 18 = 22 and 22 + 15 = 37.
    std::uint32_t offset = 4;
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        const std::uint32_t at = element(positions, i);
        EXPECT_EQ(at, record << 16 | offset) << i;  // back to back
        const std::uint8_t* entry = bytes + (at & 0xFFFF);
        // The size counts its own header: 2 bytes of size, 4 of time, 1 of level and 8 of guid
        // make 15.
        EXPECT_EQ(rdU16(entry), entries[i].second.size() + 15) << i;
        // The copy keeps the time divided by 1000, so 5000 is stored as 5; the timeAt row gives
        // 5000 again.
        EXPECT_EQ(rdU32(entry + 2), 5u) << i;
        EXPECT_EQ(entry[6], 2u) << i;
        std::uint64_t guid;
        // The guid starts at byte 7 of the entry, which is not aligned, so it is copied and not
        // read in place.
        std::memcpy(&guid, entry + 7, 8);
        EXPECT_EQ(guid, entries[i].first) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry + 15), entries[i].second.size()), entries[i].second) << i;
        offset += rdU16(entry);
    }
    // An empty log gives an empty array that is held all the same.
    word("forget", {positions});
    vmEventLogClear();
    ObjectRef empty = 0;
    snapshot(1, &empty);
    EXPECT_EQ(vmArrayLength(t, empty), 0u);
    // The first snapshot was forgotten above, so the one counted is the empty one.
    EXPECT_EQ(vmSnapshotCount(p.vm), 1u);
}

TEST_F(EventLogSnapshots, ForgettingFreesTheRecordOfThatArrayAlone) {
    add(7, "entry");
    ObjectRef first = 0, second = 0;
    const std::uint32_t firstRecord = snapshot(0, &first);
    const std::uint32_t secondRecord = snapshot(1, &second);
    ASSERT_NE(firstRecord, secondRecord);
    const ObjectRef stranger = array(jtype::kInt, 1);
    struct Case {
        const char* what;
        ObjectRef object;
        // The list grows from case to case. Forgetting the first snapshot twice must not free its
        // record twice, even though its array is still alive in the holder.
        std::vector<std::uint32_t> freed;  // records freed so far
        std::uint32_t held;
    } cases[] = {
        {"null does nothing", 0, {}, 2},
        {"an array the log does not hold", stranger, {}, 2},
        {"the first snapshot", first, {firstRecord}, 1},
        {"the first again", first, {firstRecord}, 1},
        {"the second snapshot", second, {firstRecord, secondRecord}, 0},
    };
    // Drops what was freed while the test was set up, so the list holds just what forget frees.
    fake().freedRecords.clear();
    for (const Case& c : cases) {
        EXPECT_EQ(raised("forget", {c.object}), "") << c.what;
        EXPECT_EQ(fake().freedRecords, c.freed) << c.what;
        EXPECT_EQ(vmSnapshotCount(p.vm), c.held) << c.what;
    }
}

// The entry rows read a snapshot's copies by their positions, after the log
// itself was cleared, until the snapshot is forgotten.
TEST_F(EventLogSnapshots, TheEntryRowsReadACopyUntilItIsForgotten) {
    add(0x1122334455667788ull, "abc");
    add(9, "");
    ObjectRef positions = 0;
    snapshot(0, &positions);
    const std::uint32_t first = element(positions, 0), second = element(positions, 1);
    word("clearLog", {});
    // A position is good when it is exactly the start of a copied entry. With the first entry at
    // record << 16 | 4, offset 5 lies inside it and offset 0 is the tag; the last case swaps the
    // two halves. Such positions answer 0 and no data.
    struct Case {
        std::uint32_t position;
        std::uint64_t guid;
        std::uint32_t dataLength;  // -1: no data array
    } cases[] = {
        {first, 0x1122334455667788ull, 3},
        {second, 9, 0},
        {first + 1, 0, ~0u},           // inside a copy
        {first & 0xFFFF0000, 0, ~0u},  // the record's tag
        {(first & 0xFFFF) << 16 | first >> 16, 0, ~0u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call("guidAt", {c.position}), c.guid) << std::hex << c.position;
        EXPECT_EQ(call("timeAt", {c.position}), c.guid ? 5000u : 0u) << std::hex << c.position;
        EXPECT_EQ(word("levelAt", {c.position}), c.guid ? 2u : 0u) << std::hex << c.position;
        const ObjectRef data = word("dataAt", {c.position});
        // An entry without data still gives an array, of length 0; a missing array shows as ~0u,
        // so the two are told apart.
        EXPECT_EQ(data ? vmArrayLength(t, data) : ~0u, c.dataLength) << std::hex << c.position;
    }
    EXPECT_EQ(text(word("dataAt", {first})), "abc");
    word("forget", {positions});
    EXPECT_EQ(call("guidAt", {first}), 0u);
    EXPECT_EQ(word("dataAt", {first}), 0u);
}

// Failing each allocation of a snapshot in turn: out of memory gives 52 and
// takes nothing (no record, no node), flash exhausted is fatal error 31, and
// otherwise the snapshot is made and held.
TEST_F(EventLogSnapshots, AFailedAllocationLeavesNothingHeld) {
    add(7, "entry");
    // The snapshot's own record and node; the positions array's handle and
    // storage fail in the VM's allocation sweeps.
    p.vm->collector.allocationFault = nullptr;
    std::set<std::string> outcomes;
    // Round k lets k - 1 allocation points pass and fails the next. The first round that meets no
    // failure ends the loop, and 40 is just a bound on it.
    for (std::uint64_t k = 1; k < 40; ++k) {
        const std::uint32_t records = fake().nextRecord;
        const std::size_t freed = fake().freedRecords.size();
        // The fake counts allocation points from its start, so k is added to the count reached so
        // far.
        fake().failAllocation = fake().allocationPoints + k;
        ObjectRef positions = 0;
        VmStatus s = status::kOk;
        try {
            // A fatal error leaves by exception and not as a status; both are brought into `s`, so
            // one set of checks serves them.
            s = vmEventLogSnapshot(t, &positions);
        } catch (const VmFatalError& e) {
            s = e.code();
            EXPECT_EQ(s, 31u) << k;
        }
        // Switched off before the checks, so that nothing after the call can run into the fault.
        fake().failAllocation = 0;
        // Record numbers are handed out in sequence, so the difference is how many records this
        // try took.
        const std::uint32_t taken = fake().nextRecord - records;
        if (s == status::kOk) {
            EXPECT_EQ(vmSnapshotCount(p.vm), 1u) << k;
            wrU32(vmArrayWritableElement(p.vm, holder, 4 * 1), positions);  // kept: a dropped one goes at a collection
            outcomes.insert("made");
            break;
        }
        outcomes.insert(std::to_string(s));
        EXPECT_EQ(positions, 0u) << k;
        EXPECT_EQ(vmSnapshotCount(p.vm), 0u) << k;
        EXPECT_EQ(p.vm->transient.counts[ttag::kEventLogNode], 0u) << k;
        // On out of memory as many records are freed as were taken. After the fatal error none is
        // given back.
        EXPECT_EQ(fake().freedRecords.size() - freed, s == status::kOutOfMemory ? taken : 0u) << k;
    }
    // Both of these ends must have occurred, or the loop did not reach the snapshot's allocations.
    // Status 52 is forced separately below.
    EXPECT_TRUE(outcomes.contains("made"));
    EXPECT_TRUE(outcomes.contains("31"));

    // No transient memory for the node, even after reclaiming: 52, and the
    // record taken before it is freed again.
    ObjectRef held = 0;
    ASSERT_EQ(vmEventLogSnapshot(t, &held), status::kOk);
    wrU32(vmArrayWritableElement(p.vm, holder, 0), held);
    // The next number to be given out is the record the failing call will take, so the freed list
    // can be compared with it.
    const std::uint32_t records = fake().nextRecord;
    fake().freedRecords.clear();
    // Answers true on each call, so the second attempt after reclaiming fails as well.
    p.vm->transient.faultHook = [] { return true; };
    ObjectRef positions = 0;
    const VmStatus s = vmEventLogSnapshot(t, &positions);
    p.vm->transient.faultHook = nullptr;
    EXPECT_EQ(s, status::kOutOfMemory);
    EXPECT_EQ(positions, 0u);
    EXPECT_EQ(fake().nextRecord - records, 1u);
    EXPECT_EQ(fake().freedRecords, std::vector<std::uint32_t>{records});
    // The two are the one made in the loop, in slot 1, and the one just put in slot 0; the failed
    // call adds none.
    EXPECT_EQ(vmSnapshotCount(p.vm), 2u);
}

// Compaction moves a node of the list; the list follows it.
TEST_F(EventLogSnapshots, TheListFollowsANodeThatCompactionMoves) {
    add(7, "entry");
    // Allocated before the snapshots, so that freeing it later leaves a hole which compaction
    // fills by moving their nodes.
    void* gap = vmTransientHeapAlloc(&p.vm->transient, 256, ttag::kFixed);
    ASSERT_NE(gap, nullptr);
    ObjectRef first = 0, second = 0;
    const std::uint32_t firstRecord = snapshot(0, &first);
    snapshot(1, &second);
    const DeviceAddr before = p.vm->eventLogSnapshots;
    vmTransientHeapFree(&p.vm->transient, gap);
    vmTransientCompact(&p.vm->transient, p.vm);
    // Without a move the rest would prove nothing, so the changed address of the list's front is
    // checked first.
    EXPECT_NE(p.vm->eventLogSnapshots, before);
    EXPECT_TRUE(vmTransientCheckOwners(&p.vm->transient, p.vm));
    fake().freedRecords.clear();
    // Finds the node by walking the list after the move, so a link left at an old address would
    // show here.
    word("forget", {first});
    EXPECT_EQ(fake().freedRecords, std::vector<std::uint32_t>{firstRecord});
    EXPECT_EQ(vmSnapshotCount(p.vm), 1u);
}

} // namespace
} // namespace tarnel::jvm
