// Row 837 from an assembled module: the state record and the tables as Java
// arrays, a document fed in chunks through the row, the output and the
// state written back, the refusals of bad values (writing nothing), and no
// native block left after any call.
#include "jvm/natives/test/CryptoModule.h"
#include "jvm/natives/test/MarkupFixture.h"

namespace tarnel::jvm {
namespace {

using namespace test;
using namespace markup;

// Calls the markup encoder through one native row, which takes the kind, the input array, a byte
// count, the output array and the state record. The record is an int array whose slots hold plain
// numbers or handles of further arrays, and it carries the tokenizer state from one call to the
// next. It is built from the same starting state that convert uses, so the row's output can be
// compared with a direct run of the engine. Further tests spoil single values and check that
// nothing was written.
const std::vector<Row> kRows = {{"encode", 837, 5}};

class MarkupNative : public CryptoModuleTest {
public:
    void SetUp() override { load(kRows); }

    // Offsets into the array data are in bytes, so element i sits at 4 * i. The casts keep the bit
    // pattern, so -1 and handles come back unchanged through intsOf.
    ObjectRef ints(const std::vector<std::int32_t>& v) {
        const ObjectRef a = array(jtype::kInt, v.size());
        for (std::size_t i = 0; i < v.size(); ++i)
            wrU32(vmArrayWritableElement(p.vm, a, 4 * static_cast<std::uint32_t>(i)), static_cast<std::uint32_t>(v[i]));
        return a;
    }
    // Returns a copy: a change to the vector reaches the array when it is written back with wrU32.
    std::vector<std::int32_t> intsOf(ObjectRef a) {
        std::vector<std::int32_t> v(vmArrayLength(thread, a));
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<std::int32_t>(rdU32(vmArrayElementPtr(p.vm, a, 4 * static_cast<std::uint32_t>(i))));
        return v;
    }
    // A table fills three slots in a row: the handles of the name arrays, the bucket starts and
    // the values. The refusal test finds the bucket array by this order.
    void putTable(std::vector<std::int32_t>& slots, Slot at, const MarkupNameTable& t) {
        std::vector<std::int32_t> names;
        for (const auto& n : t.names) names.push_back(static_cast<std::int32_t>(bytes(*n)));
        slots[at] = static_cast<std::int32_t>(ints(names));
        slots[at + 1] = static_cast<std::int32_t>(ints(t.buckets));
        slots[at + 2] = static_cast<std::int32_t>(ints(t.values));
    }
    // The caller's state record for a new document of the kind.
    ObjectRef record(std::int32_t kind, MarkupOptions o = {}) {
        const MarkupState st = newDocument(kind, o);
        // The numbers from newDocument come first; the slots that hold arrays are then overwritten
        // with handles, so this copy must precede them.
        std::vector<std::int32_t> slots(st.slot.begin(), st.slot.end());
        slots[kSavedElement] = static_cast<std::int32_t>(bytes({}));
        slots[kPendingText] = static_cast<std::int32_t>(ints({static_cast<std::int32_t>(bytes({})), 0, 0, 1}));
        slots[kOpenElements] = static_cast<std::int32_t>(ints({}));
        slots[kTransitions] = static_cast<std::int32_t>(ints(st.transitions));
        slots[kOptions] = static_cast<std::int32_t>(ints(st.options));
        putTable(slots, kElementNames, st.elements);
        putTable(slots, kEntityNames, st.entities);
        putTable(slots, kAttributeNames, st.attributes);
        putTable(slots, kPairNames, st.pairs);
        return ints(slots);
    }
    // Zero after a call means that the blocks counted under this tag were given back.
    std::uint32_t nativeBlocks() const { return p.vm->transient.counts[ttag::kFirstTemporary]; }

    // Feeds the document through the row; the chunks' outputs in order.
    Bytes encode(std::int32_t kind, const std::string& doc, std::size_t chunk, ObjectRef state) {
        Bytes all;
        const Bytes b = bytesOf(doc);
        // An empty document makes no call here, while convert makes one. With 12 bytes and chunks
        // of 5 the pieces are 5, 5 and 2 bytes, and the third carries the end flag.
        for (std::size_t at = 0; at < b.size();) {
            const std::size_t n = std::min(chunk, b.size() - at);
            // Read again for each chunk, because the row has written its state back; reusing the
            // first copy would wind the tokenizer back to the start.
            std::vector<std::int32_t> slots = intsOf(state);
            slots[kDocumentStart] = at == 0;
            slots[kDocumentEnd] = at + n == b.size();
            for (std::size_t i = 0; i < slots.size(); ++i)
                wrU32(vmArrayWritableElement(p.vm, state, 4 * static_cast<std::uint32_t>(i)), static_cast<std::uint32_t>(slots[i]));
            // A larger input array: the row takes only the count it is given.
            Bytes piece(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
            piece.push_back('#');
            // Three filler bytes: the row gives this array a new length and contents, and its
            // result is that length.
            const ObjectRef out = bytes(Bytes(3, 0xEE));
            const Outcome o = call("encode", {u(kind), bytes(piece), u(static_cast<std::int32_t>(n)), out, state});
            EXPECT_EQ(o.exception, "");
            EXPECT_EQ(nativeBlocks(), 0u);
            const Bytes got = contents(out);
            EXPECT_EQ(o.result, got.size());
            all.insert(all.end(), got.begin(), got.end());
            at += n;
        }
        return all;
    }
};

TEST_F(MarkupNative, ChunksThroughTheRowGiveWhatTheEngineGives) {
    const std::string html = "<html><body><p class=x>Hello &amp; <b>world</b><table><tr><td>a<td>b</table>";
    const std::string wml = "<wml><card id=\"c\"><p align=\"center\">Hi $(name:e)<br />there</p></card></wml>";
    for (auto [kind, doc] : {std::pair{kHtml, html}, std::pair{kWmlVariables, wml}, std::pair{kPlainText, html}}) {
        // The reference is one run over the whole document, so the chunk size must not show.
        // Chunks of one byte split tags, attribute values and the character reference.
        const Bytes expected = convert(kind, doc).output;
        // A plain text is one text per chunk, so it goes whole.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, doc.size()}) {
            if (kind == kPlainText && chunk != doc.size()) continue;
            const ObjectRef state = record(kind);
            EXPECT_EQ(encode(kind, doc, chunk, state), expected) << kind << " " << chunk;
            // The HTML leaves html and body unclosed; the end flag must still empty the list.
            EXPECT_TRUE(intsOf(static_cast<ObjectRef>(intsOf(state)[kOpenElements])).empty());
        }
    }
}

TEST_F(MarkupNative, TheStateBetweenChunksLivesInTheCallersArrays) {
    const ObjectRef state = record(kHtml, {true, false, false});
    const std::string first = "<table><tr><td>x<script>var s=\"a";
    std::vector<std::int32_t> slots = intsOf(state);
    // The end flag is not raised here: it would empty the list of open elements, as the first test
    // shows.
    slots[kDocumentStart] = 1;
    for (std::size_t i = 0; i < slots.size(); ++i)
        wrU32(vmArrayWritableElement(p.vm, state, 4 * static_cast<std::uint32_t>(i)), static_cast<std::uint32_t>(slots[i]));
    const ObjectRef out = bytes({});
    const Outcome o = call("encode", {u(kHtml), bytes(bytesOf(first)), u(static_cast<std::int32_t>(first.size())), out, state});
    ASSERT_EQ(o.exception, "");
    slots = intsOf(state);
    // One id for each element the chunk opens and leaves open: table, tr, td and script.
    EXPECT_EQ(intsOf(static_cast<ObjectRef>(slots[kOpenElements])), (std::vector<std::int32_t>{84, 92, 86, 75}));
    EXPECT_EQ(slots[kTokenizerState], kScriptMode);
    EXPECT_EQ(contents(static_cast<ObjectRef>(slots[kEndTag])), bytesOf("</script>"));
    // The script text so far, var s="a, is 8 bytes long.
    EXPECT_EQ(slots[kRawLength], 8);
    EXPECT_EQ(contents(static_cast<ObjectRef>(slots[kRawText])), bytesOf("var s=\"a"));
    EXPECT_EQ(slots[kScriptLexState], 7);
    EXPECT_EQ(slots[kRecordCount], 1);
}

TEST_F(MarkupNative, BadValuesGive60AndWriteNothing) {
    struct Bad {
        const char* what;
        std::int32_t slot;
        std::int32_t value;
    };
    const Bad cases[] = {
        {"a tokenizer state outside the table", kTokenizerState, 24},
        {"a raw mode without an end tag", kTokenizerState, kSkipMode},
        {"a match count without an end tag", kMatchCount, 3},
        {"a raw length without a text", kRawLength, 1},
        {"the pending text is not an int[4]", kPendingText, 0x7FFF0000},
    };
    // Each case starts from a valid record and changes one slot, so the refusal comes from that
    // value alone.
    for (const Bad& b : cases) {
        const ObjectRef state = record(kHtml);
        std::vector<std::int32_t> slots = intsOf(state);
        slots[b.slot] = b.value;
        // The number in the case list gives way to a real handle of the wrong type: a byte array
        // of length 4 has the right length but not the int elements.
        if (b.slot == kPendingText) slots[b.slot] = static_cast<std::int32_t>(bytes(Bytes(4)));
        const ObjectRef spoilt = ints(slots);
        const ObjectRef out = bytes(Bytes(3, 0xEE));
        const Outcome o = call("encode", {u(kHtml), bytes(bytesOf("<p>")), 3, out, spoilt});
        EXPECT_EQ(o.exception, "IllegalArgumentException") << b.what;
        EXPECT_EQ(contents(out), Bytes(3, 0xEE)) << b.what;
        EXPECT_EQ(intsOf(spoilt), slots) << b.what;
        EXPECT_EQ(nativeBlocks(), 0u) << b.what;
    }
    // A bucket leading past the names, and a table entry leading outside the table.
    for (Slot table : {kElementNames, kTransitions}) {
        const ObjectRef state = record(kHtml);
        // The spoilt value lies one array deeper than the record: the third bucket start, or the
        // third entry of the transition table, becomes 200.
        const ObjectRef inner = static_cast<ObjectRef>(intsOf(state)[table == kElementNames ? kElementNames + 1 : kTransitions]);
        wrU32(vmArrayWritableElement(p.vm, inner, 4 * 2), 200);
        EXPECT_EQ(call("encode", {u(kHtml), bytes(bytesOf("<p>")), 3, bytes({}), state}).exception, "IllegalArgumentException");
    }
    // A count above the input's length, a short record.
    EXPECT_EQ(call("encode", {u(kHtml), bytes(bytesOf("<p>")), 4, bytes({}), record(kHtml)}).exception, "IllegalArgumentException");
    EXPECT_EQ(call("encode", {u(kHtml), bytes(bytesOf("<p>")), u(-1), bytes({}), record(kHtml)}).exception, "IllegalArgumentException");
    // 30 slots are too few; the test of unknown kinds passes with 31.
    EXPECT_EQ(call("encode", {u(kHtml), bytes(bytesOf("<p>")), 3, bytes({}), ints(std::vector<std::int32_t>(30))}).exception,
              "IllegalArgumentException");
    EXPECT_EQ(call("encode", {u(kHtml), 0, 0, bytes({}), record(kHtml)}).exception, "NullPointerException");
}

TEST_F(MarkupNative, DeclaredCharsetComesBackInSlot27) {
    const ObjectRef state = record(kHtml, {false, false, true});
    const std::string doc = "<meta http-equiv=content-type content='text/html; charset=windows-1252'>x";
    std::vector<std::int32_t> slots = intsOf(state);
    slots[kDocumentStart] = 1;
    // The new record shares the inner arrays with the first, since the handles are copied and not
    // the contents.
    const ObjectRef s2 = ints(slots);
    const ObjectRef out = bytes({});
    ASSERT_EQ(call("encode", {u(kHtml), bytes(bytesOf(doc)), u(static_cast<std::int32_t>(doc.size())), out, s2}).exception, "");
    slots = intsOf(s2);
    EXPECT_EQ(contents(static_cast<ObjectRef>(slots[kCharsetName])), bytesOf("windows-1252"));
    EXPECT_EQ(slots[kDetectCharset], 0);
    EXPECT_EQ(contents(out), (Bytes{16, 2, 1, 4, 0, 0}));
}

TEST_F(MarkupNative, UnknownKindsConvertNothingAndSucceed) {
    const ObjectRef out = bytes(Bytes(5, 1));
    // The record is all zeros and so names no tables, yet kind 7 succeeds. The output array still
    // shrinks from five bytes to none.
    const Outcome o = call("encode", {7, bytes(bytesOf("<p>")), 3, out, ints(std::vector<std::int32_t>(31))});
    EXPECT_EQ(o.exception, "");
    EXPECT_EQ(o.result, 0u);
    EXPECT_TRUE(contents(out).empty());
}

} // namespace
} // namespace tarnel::jvm
