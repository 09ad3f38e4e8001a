#include "TypeName.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace tarnel {

namespace {

void removeAll(std::string& text, const std::string& word) {
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word)) {
        text.erase(at, word.size());
    }
}

} // namespace

std::string simplifyTypeName(const std::string& compilerTypeName) {
    std::string text = compilerTypeName;
    removeAll(text, "std::");
    removeAll(text, "tarnel::");
    removeAll(text, "class ");
    removeAll(text, "enum ");
    while (text.find("basic_string<") != std::string::npos) {
        std::size_t start = text.find("basic_string");
        std::size_t at = text.find('<', start) + 1;
        int depth = 1;
        for (; at < text.size() && depth > 0; ++at) {
            if (text[at] == '<') {
                ++depth;
            } else if (text[at] == '>') {
                --depth;
            }
        }
        if (depth > 0) {
            return text;
        }
        // `at` is one past the closing '>': the character after it goes too.
        std::size_t end = at < text.size() ? at + 1 : at;
        text.replace(start, end - start, "string");
    }
    return text;
}

std::string demangleTypeName(const char* mangledName) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(mangledName, nullptr, nullptr, &status), std::free);
    std::string text = status == 0 && readable ? readable.get() : mangledName;
    // Inline namespaces are an implementation detail of the library's ABI.
    removeAll(text, "__cxx11::");
    removeAll(text, "__1::");
    return text;
}

std::string typeName(const std::type_info& type) {
    // The demangler spells the standard string out as basic_string<...>
    // and separates closing brackets with a blank, as the reference
    // compiler does, so the simplification gives the same short names.
    return simplifyTypeName(demangleTypeName(type.name()));
}

} // namespace tarnel
