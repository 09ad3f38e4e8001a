/*
 * Steps through packed name records, whose strings and type lists lie back to back without
 * lengths, so a later part is reached by passing the earlier ones. The two row functions answer
 * for unbuilt natives, with a pending exception, and for the separator, with an error status.
 */
#include "jvm/natives/NativeTable.h"

#include "jvm/core/NativeSupport.h"
#include "jvm/natives/NativeExceptions.h"

#include <cstring>

namespace tarnel::jvm {

namespace {

const std::uint8_t* skipText(const std::uint8_t* p) { return p + std::strlen(reinterpret_cast<const char*>(p)) + 1; }

// Past one entry of a text type list (its type byte at p, not 0).
const std::uint8_t* skipEntry(const std::uint8_t* p) {
    const std::uint8_t code = *p++;
    if (code == 7 || code == 9) return skipText(skipText(p));
    // For {8, 2, 7, package, class} p passes the 8 and the 2, and the recursion passes the 7 and
    // both texts. A zero in the element's place ends the list, so p stays on it.
    if (code == 8) return *++p == 0 ? p : skipEntry(p);  // dimensions, then the element's own entry
    return p;
}

} // namespace

VmStatus natUnsupported(VmThread* thread) {
    NativeCallScope scope;
    return natThrowNewPlain(thread, natname::kUnsupportedClass, natname::kUnsupportedInit);
}

VmStatus natSeparatorRow(VmThread*) { return status::kError; }

const std::uint8_t* natSignatureEnd(const std::uint8_t* list) {
    while (*list != 0) list = skipEntry(list);
    return list;
}

std::size_t natNameRecordBytes(const std::uint8_t* record) {
    const std::uint8_t* signature = skipText(skipText(skipText(record)));
    return static_cast<std::size_t>(natSignatureEnd(signature) + 1 - record);
}

Designation natSplitDesignation(const std::uint8_t* designation, bool member) {
    Designation d{designation, skipText(designation), nullptr, nullptr};
    if (member) {
        d.member = skipText(d.cls);
        d.signature = skipText(d.member);
    }
    return d;
}

} // namespace tarnel::jvm
