// Allocator<Base, Args...>: a registry of factories that create objects of
// classes derived from Base by class name.
//
// One registry per Base and argument list, created on first use (a
// function-local static, so registration order cannot matter). Class names
// compare without regard to the case of the letters A to Z; registering a
// name again replaces the earlier factory. The registry does not own the
// factories: they are static objects or live until the program ends.
// A name without a factory throws ClassNotFoundException (util/Exception.h).
#pragma once

#include "util/Exception.h"

#include <map>
#include <mutex>
#include <algorithm>
#include <string>

namespace tarnel {

// Orders names byte-wise with the letters A to Z taken as a to z.
struct CaseInsensitiveLess {
    static unsigned char fold(char c) {
        return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    bool operator()(const std::string& a, const std::string& b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return fold(x) < fold(y); });
    }
};

template <typename Base, typename... Args>
class Allocator {
public:
    virtual ~Allocator() = default;
    virtual Base* create(Args... args) const = 0;

    static void registerClass(const std::string& className, const Allocator* allocator) {
        std::lock_guard lock(mutex());
        table()[className] = allocator;
    }

    static bool hasClass(const std::string& className) {
        std::lock_guard lock(mutex());
        return table().count(className) != 0;
    }

    // A new object of the named class, owned by the caller.
    static Base* create(const std::string& className, Args... args) {
        const Allocator* allocator = nullptr;
        {
            std::lock_guard lock(mutex());
            auto found = table().find(className);
            if (found != table().end()) {
                allocator = found->second;
            }
        }
        if (allocator == nullptr) {
            throw ClassNotFoundException(className);
        }
        return allocator->create(args...);
    }

private:
    static std::map<std::string, const Allocator*, CaseInsensitiveLess>& table() {
        static std::map<std::string, const Allocator*, CaseInsensitiveLess> instance;
        return instance;
    }
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
};

// The factory of class Derived: creates it with the arguments.
template <typename Base, typename Derived, typename... Args>
class AllocatorTemplate : public Allocator<Base, Args...> {
public:
    Base* create(Args... args) const override { return new Derived(args...); }
};

} // namespace tarnel
