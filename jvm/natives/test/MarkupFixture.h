// MarkupFixture: the markup engine's state as a caller of ours sets it up
// (the generated HTML and WML tables of tests/fixtures/markup), a memory that
// counts the blocks still held, and a document fed in chunks.
#pragma once

#include "jvm/natives/MarkupEncoding.h"
#include "tests/fixtures/markup/MarkupTables.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace tarnel::jvm::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Blocks from the C heap; `held` counts those not given back.
class CountingMemory : public MarkupMemory {
public:
    void* take(std::uint32_t bytes) override {
        if (failAfter == 0) return nullptr;
        if (failAfter > 0) --failAfter;
        ++held;
        return std::malloc(bytes);
    }
    void give(void* block) override {
        --held;
        std::free(block);
    }
    int held = 0;
    int failAfter = -1;  // the take that fails (0 the next), -1 never
};

// A name table: names grouped by first letter, 26 bucket starts.
inline MarkupNameTable nameTable(std::vector<MarkupName> names) {
    auto letter = [](const char* n) { return (n[0] | 0x20) - 'a'; };
    std::stable_sort(names.begin(), names.end(), [&](const MarkupName& a, const MarkupName& b) { return letter(a.name) < letter(b.name); });
    MarkupNameTable t;
    t.buckets.assign(26, 0);
    for (int k = 0; k < 26; ++k) {
        std::size_t first = 0;
        while (first < names.size() && letter(names[first].name) < k) ++first;
        t.buckets[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(first);
    }
    for (const MarkupName& n : names) {
        t.names.push_back(bytesOf(n.name));
        t.values.push_back(n.value);
    }
    return t;
}

struct MarkupOptions {
    bool scripts = false;
    bool styles = false;
    bool detect = false;
};

// The state of a new document of `kind` (HTML tables for kinds 1 and 2,
// WML tables for 3 and 4).
inline MarkupState newDocument(std::int32_t kind, MarkupOptions o = {}) {
    MarkupState st;
    st.transitions = kMarkupTransitions;
    st.options = {o.scripts ? 1 : 0, o.styles ? 1 : 0};
    const bool wml = kind == markup::kWmlVariables || kind == markup::kWmlStrings;
    st.elements = nameTable(wml ? kWmlElements : kHtmlElements);
    st.attributes = nameTable(wml ? kWmlAttributes : kHtmlAttributes);
    st.pairs = nameTable(wml ? kWmlPairs : kHtmlPairs);
    st.entities = nameTable(kHtmlEntities);
    st.slot[markup::kReferenceStart] = -1;
    st.slot[markup::kCharsetMode] = 1;
    st.slot[markup::kDetectCharset] = o.detect ? 1 : 0;
    return st;
}

struct Converted {
    Bytes output;  // every chunk's output in order
    std::int32_t status = 0;
    MarkupState state;
};

// Feeds `doc` in chunks of `chunk` bytes (0: whole), the first call with
// the document-start flag, the last with the document-end flag.
inline Converted convert(std::int32_t kind, const std::string& doc, std::size_t chunk = 0, MarkupOptions o = {},
                         CountingMemory* counting = nullptr) {
    CountingMemory own;
    CountingMemory& memory = counting ? *counting : own;
    Converted c{{}, 0, newDocument(kind, o)};
    const Bytes all = bytesOf(doc);
    const std::size_t step = chunk == 0 ? std::max<std::size_t>(all.size(), 1) : chunk;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(step, all.size() - at);
        c.state.slot[markup::kDocumentStart] = at == 0;
        c.state.slot[markup::kDocumentEnd] = at + n >= all.size();
        MarkupState next = c.state;
        Bytes out;
        c.status = markupEncode(kind, std::span(all).subspan(at, n), next, out, memory);
        if (c.status != 0) return c;
        c.state = std::move(next);
        c.output.insert(c.output.end(), out.begin(), out.end());
        at += n;
    } while (at < all.size());
    return c;
}

} // namespace tarnel::jvm::test
