// Recording implementations of every interface declared from the operation
// tables: RecordingX implements X, and each operation records the interface,
// its entry and its arguments (as 64-bit words) with the CallRecorder, then
// returns the recorder's result word converted to its result type (or
// throws when the recorder says so).
#pragma once

#include "api/AllInterfaces.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace tarnel::test {

template <typename T>
std::uint64_t toWord(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<std::uintptr_t>(value);
    } else {
        return static_cast<std::uint64_t>(value);
    }
}

template <typename R>
R fromWord(std::uint64_t word) {
    if constexpr (std::is_pointer_v<R>) {
        return reinterpret_cast<R>(static_cast<std::uintptr_t>(word));
    } else if constexpr (std::is_same_v<R, bool>) {
        return word != 0;
    } else {
        return static_cast<R>(word);
    }
}

template <typename... Ts>
std::vector<std::uint64_t> argumentWords(Ts... values) {
    return {toWord(values)...};
}

struct RecordedCall {
    std::string interface;
    int entry;
    std::vector<std::uint64_t> arguments;
    std::uint64_t returned;  // what the operation returned, as a word
};

class CallRecorder {
public:
    static CallRecorder& instance() {
        static CallRecorder recorder;
        return recorder;
    }

    void reset() {
        calls.clear();
        result = 0;
        throwing = false;
    }

    template <typename R>
    R record(const char* interface, int entry, std::vector<std::uint64_t> arguments) {
        if (throwing) {
            calls.push_back({interface, entry, std::move(arguments), 0});
            throw std::runtime_error("recorded failure");
        }
        if constexpr (std::is_void_v<R>) {
            calls.push_back({interface, entry, std::move(arguments), 0});
        } else {
            R value = fromWord<R>(result);
            calls.push_back({interface, entry, std::move(arguments), toWord(value)});
            return value;
        }
    }

    std::vector<RecordedCall> calls;
    std::uint64_t result = 0;
    bool throwing = false;
};

#define TARNEL_INTERFACE(Name, ...)                                                       \
    class Recording##Name : public Implementation<Recording##Name, Name> {                \
    public:                                                                               \
        static constexpr const char* kInterface = #Name;                                  \
        explicit Recording##Name(OptionSet&) {}                                           \
        __VA_ARGS__                                                                       \
    };
#define TARNEL_OPERATION(Entry, Result, name, Params, Args)                              \
    Result name Params override {                                                         \
        return CallRecorder::instance().record<Result>(kInterface, Entry, argumentWords Args); \
    }
#define TARNEL_OWN_OPERATION(Entry, Result, name, Params, Args, Answer) \
    TARNEL_OPERATION(Entry, Result, name, Params, Args)
#include "api/operations/All.h"
#undef TARNEL_INTERFACE
#undef TARNEL_OPERATION
#undef TARNEL_OWN_OPERATION

// Constructs the recording implementation of an interface by name (with the
// interface's own option set); nullptr for an interface without one here.
std::unique_ptr<Module> makeRecordingImplementation(const std::string& interface);

} // namespace tarnel::test
