// The markup engine on arbitrary bytes: the first bytes choose the kind,
// the chunk size, the options and values planted in the caller's state (a
// state, a match count, a raw length, a table entry, a bucket, a saved
// element); the rest is the document. Every call must end in output or a
// status (52 or 60), every block taken must come back, and where nothing
// depends on the chunking the chunks give the whole document's output.
#include "jvm/natives/test/MarkupFixture.h"

#include "FuzzMain.h"

#include <cstdlib>
#include <random>
#include <string>

namespace jvm = tarnel::jvm;
using namespace tarnel::jvm::markup;

namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
};

constexpr std::uint8_t kTag[] = {'<', '/', 'x', '>'};

void plant(jvm::MarkupState& st, Reader& r) {
    const std::uint8_t what = r.byte();
    const std::int32_t value = static_cast<std::int8_t>(r.byte()) * 3;
    switch (what % 12) {
    case 0: st.slot[kTokenizerState] = value & 0x1FF; break;
    case 1: st.slot[kMatchCount] = value; break;
    case 2: st.slot[kRawLength] = value; break;
    case 3: st.slot[kReferenceStart] = value; break;
    case 4: st.transitions[static_cast<std::size_t>(r.byte()) % st.transitions.size()] = value << 8 | r.byte(); break;
    case 5: st.elements.buckets[r.byte() % 26u] = value; break;
    case 6: {
        const std::size_t n = r.byte() & 31u;
        st.savedElement.assign(r.data + r.at, r.data + std::min(r.size, r.at + n));
        break;
    }
    case 7:
        st.endTag.assign(std::begin(kTag), std::begin(kTag) + 1 + r.byte() % 4);
        st.slot[kTokenizerState] = 253 + (value & 1);
        break;
    case 8: st.pending.bytes.resize(r.byte() & 7), st.pending.length = value; break;
    case 9: st.slot[kScriptLexState] = value; break;
    case 10: st.pending.mode = value; break;
    default: break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader r{data, size};
    const std::int32_t kind = 1 + r.byte() % 4;
    const std::size_t chunk = 1 + r.byte() % 64;
    const std::uint8_t flags = r.byte();
    const jvm::test::MarkupOptions options{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0};
    jvm::MarkupState st = jvm::test::newDocument(kind, options);
    const int plants = r.byte() % 3;
    const std::size_t documentStart = r.at + 6;
    for (int i = 0; i < plants; ++i) plant(st, r);
    r.at = std::min(std::max(r.at, documentStart), size);
    jvm::test::CountingMemory memory;
    if (flags & 8) memory.failAfter = r.byte();
    const std::span<const std::uint8_t> doc(data + r.at, size - r.at);
    const jvm::MarkupState first = st;
    std::vector<std::uint8_t> chunked;
    std::int32_t status = 0;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(chunk, doc.size() - at);
        st.slot[kDocumentStart] = at == 0;
        st.slot[kDocumentEnd] = at + n >= doc.size();
        jvm::MarkupState next = st;
        std::vector<std::uint8_t> out;
        status = jvm::markupEncode(kind, doc.subspan(at, n), next, out, memory);
        if (memory.held != 0) std::abort();
        if (status != 0) {
            if (status != kOutOfMemory && status != kBadValue) std::abort();
            if (!out.empty()) std::abort();
            break;
        }
        chunked.insert(chunked.end(), out.begin(), out.end());
        st = std::move(next);
        at += n;
    } while (at < doc.size());
    // Without charset detection, failing blocks or plain text (one text per
    // chunk), the chunks give what the whole document gives in one call.
    if (kind != kPlainText && !(flags & 4) && !(flags & 8)) {
        jvm::MarkupState whole = first;
        whole.slot[kDocumentStart] = whole.slot[kDocumentEnd] = 1;
        std::vector<std::uint8_t> out;
        const std::int32_t s = jvm::markupEncode(kind, doc, whole, out, memory);
        if (s != status || (s == 0 && out != chunked)) std::abort();
    }
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    static const char* const pieces[] = {
        "<", ">", "</", "/>", "<!--", "-->", "<![CDATA[", "]]>", "<?", "=", "\"", "'", " ", "\n", "&", "&amp;", "&#",
        "&#x", ";", "$", "$(", ":e)", "<p>", "<table>", "<td>", "<th>", "<tr>", "<script>", "</script>", "<style>",
        "<noscript>", "<pre>", "</pre>", "<meta http-equiv=content-type content='text/html; charset=x'>", "<a href=",
        "<wml>", "<card>", "<br />", "\xEF\xBB\xBF", "\x93", "\xC3\xA9", "\xFF", "x", "//", "/*", "*/", "<b>", "</b>",
    };
    auto generate = [](std::mt19937& random) {
        std::string s;
        for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(random()));
        const int n = static_cast<int>(random() % 40);
        for (int i = 0; i < n; ++i) {
            if (random() % 8 == 0) s.push_back(static_cast<char>(random()));
            else s += pieces[random() % std::size(pieces)];
        }
        return s;
    };
    auto exercise = [](const std::string& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 837, generate, exercise);
}
#endif
