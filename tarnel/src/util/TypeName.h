// Type names: the short names under which the system registers its classes.
//
// simplifyTypeName works on the type-name text of the reference compiler
// ("class tarnel::OptionType<class std::basic_string<...> >") and drops the
// namespaces and keywords that the system never shows. The compiler here
// gives mangled names, so typeName<T>() first demangles them and removes
// inline namespaces such as "__cxx11", which yields the same short names:
// typeName<OptionType<std::string>>() is "OptionType<string>".
#pragma once

#include <string>
#include <typeinfo>

namespace tarnel {

// The short name of a type from its compiler type-name text. Never fails.
std::string simplifyTypeName(const std::string& compilerTypeName);

// The readable (demangled) name of a mangled type name, without inline
// namespaces; the input itself when it cannot be demangled.
std::string demangleTypeName(const char* mangledName);

// The short name of a run-time type.
std::string typeName(const std::type_info& type);

template <typename T>
std::string typeName() {
    return typeName(typeid(T));
}

} // namespace tarnel
