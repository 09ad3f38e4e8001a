// Row 837: the markup engine for the Java browser classes. The caller's
// state record and the arrays it names are copied into host values and
// checked (a bad value gives 60 and writes nothing), the engine converts the
// chunk in native blocks of the calling thread, and only a successful call
// writes the output, the arrays and the record back.
#include "jvm/core/ObjectStorage.h"
#include "jvm/natives/MarkupEncoding.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/VmControl.h"

#include <algorithm>
#include <optional>

namespace tarnel::jvm {

using namespace markup;

namespace {

// Null is judged by the handle alone, so code in this file never compares a reference word with 0
// itself.
bool isNull(ObjectRef r) { return vmRefHandle(r) == 0; }

// Lets the engine draw its blocks from the calling thread without knowing about threads. Each
// block taken must be given back on the same thread, so one of these has to outlive the buffers
// built on it; natEncodeMarkup declares it before the conversion starts.
class ThreadBlocks : public MarkupMemory {
public:
    explicit ThreadBlocks(VmThread* thread) : thread_(thread) {}
    void* take(std::uint32_t bytes) override { return vmNativeMalloc(thread_, bytes); }
    void give(void* block) override { vmNativeFreeVoid(thread_, block); }

private:
    VmThread* thread_;
};

// Reads the caller's arrays; `bad` is set by the first one of the wrong kind.
class ArrayReader {
public:
    explicit ArrayReader(VmThread* thread) : thread_(thread), vm_(natServiceVm(thread)) {}

    // The order of the two tests matters: the element size is asked for only once the reference is
    // known to be an array.
    bool isArray(ObjectRef r, std::uint32_t elementSize) {
        return vmIsArrayRef(vm_, r) && vmArrayElementSize(thread_, r) == elementSize;
    }
    // A byte array's bytes; nothing for null.
    std::vector<std::uint8_t> bytes(ObjectRef r) {
        if (isNull(r)) return {};
        // A wrong kind does not stop the reading. The flag is raised, an empty value is returned,
        // and the caller looks at the flag once after the last read.
        if (!isArray(r, 1)) return bad = true, std::vector<std::uint8_t>{};
        std::vector<std::uint8_t> out(vmArrayLength(thread_, r));
        ArrayWindow w(thread_, r, false);
        if (!out.empty() && w.copyOut(0, out.data(), static_cast<std::uint32_t>(out.size())) != 0) bad = true;
        return out;
    }
    // An array of 4-byte elements (ints, or references held as ints).
    std::vector<std::int32_t> words(ObjectRef r) {
        if (isNull(r)) return {};
        if (!isArray(r, 4)) return bad = true, std::vector<std::int32_t>{};
        std::vector<std::int32_t> out(vmArrayLength(thread_, r));
        ArrayWindow w(thread_, r, false);
        if (!out.empty() && w.copyOut(0, out.data(), static_cast<std::uint32_t>(out.size())) != 0) bad = true;
        return out;
    }
    // Takes three neighbouring slots: the names, the bucket starts and the values. For the
    // elements these are slots 5, 6 and 7, which is why the table slots in the record are three
    // apart.
    MarkupNameTable table(const std::int32_t* slots) {
        MarkupNameTable t;
        for (std::int32_t name : words(static_cast<ObjectRef>(slots[0]))) {
            const ObjectRef r = static_cast<ObjectRef>(name);
            // An entry that is no byte array keeps its place as nullopt instead of being left out
            // or raising the flag. Names and values are paired by index, so dropping one entry
            // would shift the values of all later names.
            if (isArray(r, 1)) t.names.push_back(bytes(r));
            else t.names.push_back(std::nullopt);
        }
        t.buckets = words(static_cast<ObjectRef>(slots[1]));
        t.values = words(static_cast<ObjectRef>(slots[2]));
        return t;
    }

    // Sticky: it is set by a failed read and never cleared, so one test covers a whole series of
    // reads.
    bool bad = false;

private:
    VmThread* thread_;
    VmInstance* vm_;
};

// Writes a host buffer into the caller's array, resized to fit; a new array
// when there was none and there is something to write. 0 or a status.
VmStatus store(VmThread* thread, std::int32_t& slot, const void* data, std::uint32_t count, std::uint32_t elementSize) {
    ObjectRef r = static_cast<ObjectRef>(slot);
    if (isNull(r)) {
        // Nothing to write and no array to hold it: the slot stays null and no empty array is
        // made.
        if (count == 0) return status::kOk;
        r = elementSize == 1 ? natNewByteArray(thread, data, static_cast<std::int32_t>(count))
                             : natNewIntArray(thread, {static_cast<const std::uint32_t*>(data), count});
        if (isNull(r)) return status::kOutOfMemory;
        // Only the host copy of the slot changes here. The caller sees the new array once the
        // record, or the header that holds the slot, has been written back.
        slot = static_cast<std::int32_t>(r);
        return status::kOk;
    }
    if (const VmStatus s = vmArrayResize(thread, r, static_cast<std::int32_t>(count))) return s;
    if (count == 0) return status::kOk;
    ArrayWindow w(thread, r, false);
    return w.write(data, 0, count);
}

VmStatus storeBytes(VmThread* thread, std::int32_t& slot, const std::vector<std::uint8_t>& b) {
    return store(thread, slot, b.data(), static_cast<std::uint32_t>(b.size()), 1);
}

} // namespace

// Runs in three phases that must stay in this order: check and copy everything in, convert on host
// values, then store. The length of the output is returned in the first argument slot.
VmStatus natEncodeMarkup(VmThread* thread) {
    const std::int32_t kind = natIntArg(thread, 0);
    const ObjectRef inputArray = natRefArg(thread, 1);
    const std::int32_t count = natIntArg(thread, 2);
    ObjectRef outputArray = natRefArg(thread, 3);
    const ObjectRef record = natRefArg(thread, 4);
    if (isNull(inputArray) || isNull(outputArray) || isNull(record)) return status::kNullPointer;
    ArrayReader read(thread);
    if (!read.isArray(inputArray, 1) || !read.isArray(outputArray, 1) || !read.isArray(record, 4)) return status::kIllegalArgument;
    // A longer record is accepted, but only its first 31 slots are read and written back.
    if (vmArrayLength(thread, record) < kStateSlots) return status::kIllegalArgument;
    // The count may be smaller than the array, in which case the rest of the array is ignored. The
    // sign is tested first because the cast would turn a negative count into a large positive one.
    if (count < 0 || static_cast<std::uint32_t>(count) > vmArrayLength(thread, inputArray)) return status::kIllegalArgument;

    MarkupState st;
    const std::vector<std::int32_t> slots = read.words(record);
    std::copy_n(slots.begin(), kStateSlots, st.slot.begin());
    const bool tokenised = kind == kHtml || kind == kWmlVariables || kind == kWmlStrings;
    // Any other kind reads none of the arrays named in the record, and on success stores only the
    // output and the record's slots.
    const bool converting = tokenised || kind == kPlainText;
    std::vector<std::int32_t> header;
    if (converting) {
        const auto ref = [&](Slot s) { return static_cast<ObjectRef>(st.slot[s]); };
        st.savedElement = read.bytes(ref(kSavedElement));
        // Slot 1 names an array of four words: a reference to the token's bytes, then its length,
        // position and mode. Plain text has no pending token and may come without this array.
        header = read.words(ref(kPendingText));
        if (tokenised && header.size() < 4) return status::kIllegalArgument;
        if (header.size() >= 4) {
            st.pending.bytes = read.bytes(static_cast<ObjectRef>(header[0]));
            st.pending.length = header[1];
            st.pending.position = header[2];
            st.pending.mode = header[3];
        }
        st.openElements = read.words(ref(kOpenElements));
        st.transitions = read.words(ref(kTransitions));
        st.options = read.words(ref(kOptions));
        st.elements = read.table(&st.slot[kElementNames]);
        st.entities = read.table(&st.slot[kEntityNames]);
        st.attributes = read.table(&st.slot[kAttributeNames]);
        st.pairs = read.table(&st.slot[kPairNames]);
        st.endTag = read.bytes(ref(kEndTag));
        // A null slot leaves the name unset rather than empty, so a name found during the call can
        // be told from none.
        if (!isNull(ref(kCharsetName))) st.charsetName = read.bytes(ref(kCharsetName));
        st.rawText = read.bytes(ref(kRawText));
        if (read.bad) return status::kIllegalArgument;
    }
    // Kept to compare contents afterwards: a new name array is made only when the call changed the
    // name, otherwise the caller keeps the object it already has.
    const std::optional<std::vector<std::uint8_t>> charsetBefore = st.charsetName;
    std::vector<std::uint8_t> input(static_cast<std::size_t>(count));
    {
        ArrayWindow w(thread, inputArray, false);
        if (count > 0 && w.copyOut(0, input.data(), static_cast<std::uint32_t>(count)) != 0) return status::kIllegalArgument;
    }

    ThreadBlocks memory(thread);
    std::vector<std::uint8_t> output;
    if (const std::int32_t s = markupEncode(kind, input, st, output, memory)) return static_cast<VmStatus>(s);

    // Everything went well: the caller's arrays take the new state.
    std::int32_t outputSlot = static_cast<std::int32_t>(outputArray);
    // The output array was checked for null above, so this resizes it to the exact output length
    // and the local slot is never replaced.
    VmStatus s = storeBytes(thread, outputSlot, output);
    if (converting) {
        if (!s) s = storeBytes(thread, st.slot[kSavedElement], st.savedElement);
        // The same test as on reading, so a header that was not read is not written either.
        if (!s && header.size() >= 4) {
            // If the header held no byte array and the token now has bytes, storing makes one and
            // puts its reference here. That is why all four words are rewritten, not just the
            // numbers.
            std::int32_t pendingArray = header[0];
            s = storeBytes(thread, pendingArray, st.pending.bytes);
            const std::int32_t values[4] = {pendingArray, st.pending.length, st.pending.position, st.pending.mode};
            if (!s) {
                ArrayWindow w(thread, static_cast<ObjectRef>(st.slot[kPendingText]), false);
                s = w.write(values, 0, 4);
            }
        }
        if (!s) s = store(thread, st.slot[kOpenElements], st.openElements.data(),
                          static_cast<std::uint32_t>(st.openElements.size()), 4);
        if (!s) s = storeBytes(thread, st.slot[kEndTag], st.endTag);
        if (!s) s = storeBytes(thread, st.slot[kRawText], st.rawText);
        if (!s && st.charsetName && st.charsetName != charsetBefore) {
            const ObjectRef name = natNewByteArray(thread, st.charsetName->data(), static_cast<std::int32_t>(st.charsetName->size()));
            if (isNull(name)) s = status::kOutOfMemory;
            st.slot[kCharsetName] = static_cast<std::int32_t>(name);
        }
    }
    // The record goes last because the stores above may have put references to new arrays into its
    // slots. Written earlier, it would lack them.
    if (!s) {
        ArrayWindow w(thread, record, false);
        s = w.write(st.slot.data(), 0, kStateSlots);
    }
    if (s) return s;
    JavaSlot::setInt(natArgs(thread), static_cast<std::uint32_t>(output.size()));
    return vmYieldThread(thread);
}

} // namespace tarnel::jvm
