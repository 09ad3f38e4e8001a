/*
 * Looks for another string that holds each byte string as its tail or head, follows these links to
 * the string that keeps its bytes, then writes out the owners and turns each link into an offset.
 * With kTail the strings {3}, {1,2,3} and {2,3} become the bytes 1,2,3 and the offsets 2, 0 and 1.
 */
#include "jvm/linker/SharedRuns.h"

#include <algorithm>

namespace tarnel::jvm {

SharedRuns vmShareRuns(const std::vector<std::vector<std::uint8_t>>& runs, SharedPart part) {
    const auto n = static_cast<std::uint32_t>(runs.size());
    auto contains = [&](std::uint32_t outer, std::uint32_t inner) {
        const auto& a = runs[outer];
        const auto& b = runs[inner];
        return part == SharedPart::kTail ? std::equal(b.rbegin(), b.rend(), a.rbegin())
                                         : std::equal(b.begin(), b.end(), a.begin());
    };
    std::vector<std::uint32_t> owner(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        owner[i] = i;
        if (runs[i].empty()) continue;
        for (std::uint32_t j = 0; j < n; ++j) {
            // Of equal strings only a later one can own an earlier one. If two could name each
            // other, neither would be its own owner and their bytes would not be stored.
            if (j == i || runs[j].size() < runs[i].size() || (runs[j].size() == runs[i].size() && j < i)) continue;
            if (contains(j, i)) {
                owner[i] = j;
                break;
            }
        }
    }
    // Follow each chain to the string that owns its bytes (chains only grow
    // longer or later, so they end).
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t o = i;
        for (std::uint32_t steps = 0; owner[o] != o && steps <= n; ++steps) o = owner[o];
        owner[i] = o;
    }
    SharedRuns out;
    out.offsets.assign(n, 0);
    std::vector<std::uint32_t> start(n, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (owner[i] != i || runs[i].empty()) continue;
        start[i] = static_cast<std::uint32_t>(out.bytes.size());
        out.bytes.insert(out.bytes.end(), runs[i].begin(), runs[i].end());
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        if (runs[i].empty()) continue;
        const std::uint32_t o = owner[i];
        // A tail starts at the length difference: 1 byte shared with 3 starts at start + 2.
        out.offsets[i] = start[o] + (part == SharedPart::kTail
                                         ? static_cast<std::uint32_t>(runs[o].size() - runs[i].size())
                                         : 0);
    }
    return out;
}

} // namespace tarnel::jvm
