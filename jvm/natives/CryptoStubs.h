// CryptoStubs: the entry stubs through which crypto and compression rows of
// the native table reach their implementations.
//
// An implementation is a plain function of the calling thread and its Java
// arguments in declaration order, answering the native's status and storing
// any result into cell 0 itself. One template reads the cells for it from
// the implementation's own parameter list, so a stub can never disagree with
// what it calls: an int, byte, char or short from one cell (sign or zero
// extended as its type says), a boolean from the low byte of its cell (a
// cell holding 256 is false), a reference as the cell's value, a long from
// two cells, low word first. Every cell is read before the implementation
// runs, so it may overwrite cell 0 with its result. `cryEntryScoped` runs
// the call inside a NativeCallScope.
#pragma once

#include "jvm/core/NativeSupport.h"
#include "jvm/natives/NativeCall.h"

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tarnel::jvm {

namespace stubdetail {

// Cells each parameter type takes.
template <typename T>
constexpr std::size_t cellsOf() {
    return sizeof(T) > 4 ? 2 : 1;
}

template <typename T>
T readCell(const std::uint32_t* cell) {
    if constexpr (std::is_same_v<T, bool>) {
        return (cell[0] & 0xFF) != 0;
    } else if constexpr (sizeof(T) > 4) {
        static_assert(std::is_integral_v<T>, "two-cell arguments are longs");
        return static_cast<T>(cell[0] | (std::uint64_t{cell[1]} << 32));
    } else {
        static_assert(std::is_integral_v<T>, "cells hold integers and references");
        return static_cast<T>(cell[0]);
    }
}

// The cell where parameter I starts.
template <typename... Args, std::size_t... I>
constexpr std::size_t cellIndex(std::size_t n, std::index_sequence<I...>) {
    std::size_t at = 0;
    ((I < n ? (at += cellsOf<Args>(), 0) : 0), ...);
    return at;
}

template <typename... Args, std::size_t... I>
std::tuple<Args...> readCells([[maybe_unused]] const std::uint32_t* cells,
                              [[maybe_unused]] std::index_sequence<I...> seq) {
    return std::tuple<Args...>{readCell<Args>(cells + cellIndex<Args...>(I, seq))...};
}

template <auto Implementation>
struct Entry;

template <typename... Args, VmStatus (*Implementation)(VmThread*, Args...)>
struct Entry<Implementation> {
    static VmStatus call(VmThread* thread) {
        std::tuple<Args...> args = readCells<Args...>(natArgs(thread), std::index_sequence_for<Args...>{});
        return std::apply([thread](Args... a) { return Implementation(thread, a...); }, args);
    }
};

} // namespace stubdetail

// The stub of an implementation: reads its arguments and answers its status unchanged.
template <auto Implementation>
VmStatus cryEntry(VmThread* thread) {
    return stubdetail::Entry<Implementation>::call(thread);
}

// The same inside a NativeCallScope.
template <auto Implementation>
VmStatus cryEntryScoped(VmThread* thread) {
    NativeCallScope scope;
    return stubdetail::Entry<Implementation>::call(thread);
}

} // namespace tarnel::jvm
