// The rows of the export table as the tests see them: each export's name,
// kind, interface and entry, its address, and the widths of its result and
// arguments taken from its declared C type.
#pragma once

#include "api/Exports.h"

#include <cstdarg>
#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace tarnel::test {

// A va_list parameter is a pointer to the compiler's own tag type, whose
// attributes do not survive as a template argument (harmless here).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#pragma GCC diagnostic ignored "-Wignored-attributes"
using VaListParameter = std::decay_t<std::va_list>;

// "8", "16", "32", "64", "ptr", "void" or "va_list".
template <typename T>
std::string widthOf() {
    if constexpr (std::is_void_v<T>) {
        return "void";
    } else if constexpr (std::is_same_v<T, VaListParameter>) {
        return "va_list";
    } else if constexpr (std::is_pointer_v<T>) {
        return "ptr";
    } else {
        static_assert(std::is_integral_v<T>, "exports take integers and pointers only");
        return std::to_string(sizeof(T) * 8);
    }
}
#pragma GCC diagnostic pop

struct ExportShape {
    std::string result;
    std::vector<std::string> arguments;  // "..." last for variable arguments
};

template <typename R, typename... A>
ExportShape shapeOf(R (*)(A...)) {
    return {widthOf<R>(), {widthOf<A>()...}};
}

template <typename R, typename... A>
ExportShape shapeOf(R (*)(A..., ...)) {
    return {widthOf<R>(), {widthOf<A>()..., "..."}};
}

struct ExportRow {
    const char* name;
    const char* kind;       // "forward", "stub" or "own"
    const char* interface;  // forwarders only
    int entry;              // forwarders only
    ExportShape shape;
    void (*address)();  // forwarders and stubs; own bodies belong to others
};

// The shape of an export from its declared type, without referencing it.
#define TARNEL_SHAPE_OF(Name) shapeOf(static_cast<decltype(&Name)>(nullptr))

inline const std::vector<ExportRow>& exportRows() {
    static const std::vector<ExportRow> rows = {
#define TARNEL_FORWARD(Result, Name, Interface, Entry, Params, Call) \
    {#Name, "forward", #Interface, Entry, TARNEL_SHAPE_OF(Name), reinterpret_cast<void (*)()>(&Name)},
#define TARNEL_CUSTOM_FORWARD(Result, Name, Interface, Entry, Params) \
    {#Name, "forward", #Interface, Entry, TARNEL_SHAPE_OF(Name), reinterpret_cast<void (*)()>(&Name)},
#define TARNEL_STUB(Result, Name) \
    {#Name, "stub", "", 0, TARNEL_SHAPE_OF(Name), reinterpret_cast<void (*)()>(&Name)},
#define TARNEL_OWN(Result, Name, Params) {#Name, "own", "", 0, TARNEL_SHAPE_OF(Name), nullptr},
#include "api/ExportTable.h"
    };
    return rows;
}

// One line of the checked-in list of exports (test/exports.list).
struct ListedExport {
    std::string name;
    std::string kind;
    std::string result;
    std::vector<std::string> arguments;
};

// Reads the list; blank lines and lines starting with '#' are skipped.
std::vector<ListedExport> readExportList(const std::string& path);

} // namespace tarnel::test
