// The program's dynamic symbol table: the functions it defines for the
// libraries it loads are exactly the exports of the checked-in list, and
// none of its own C++ code is exported. The only C++ names left are the
// libraries' own inline and template code and type information instantiated
// in the program, which the linker must keep visible so that the library
// and the program share one definition.
#include "ExportRows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>

namespace tarnel::test {
namespace {

struct DynamicSymbol {
    char type;
    std::string name;
};

std::vector<DynamicSymbol> definedDynamicSymbols(const std::string& program) {
    std::string command = "nm -D --defined-only '" + program + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<DynamicSymbol> result;
    if (!pipe) {
        return result;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) {
            result.push_back({type[0], name});
        }
    }
    return result;
}

bool isLibraryVersioned(const std::string& name) {
    return name.find('@') != std::string::npos;
}

TEST(DynamicSymbolsTest, TheProgramDefinesExactlyTheListedFunctions) {
    auto symbols = definedDynamicSymbols(TARNEL_PROGRAM);
    ASSERT_FALSE(symbols.empty()) << "nm found no dynamic symbols in " << TARNEL_PROGRAM;
    std::set<std::string> functions;
    for (const auto& symbol : symbols) {
        if (symbol.type == 'T' || symbol.type == 'i') {
            functions.insert(symbol.name);
        }
    }
    std::set<std::string> expected;
    for (const auto& entry : readExportList(TARNEL_EXPORT_LIST_FILE)) {
        expected.insert(entry.name);
    }
    EXPECT_EQ(functions, expected);
}

TEST(DynamicSymbolsTest, NoCxxSymbolOfTheProgramIsExported) {
    for (const auto& symbol : definedDynamicSymbols(TARNEL_PROGRAM)) {
        if (symbol.name.rfind("_Z", 0) != 0) {
            continue;
        }
        // Our namespaces never appear, in any kind of symbol.
        EXPECT_EQ(symbol.name.find("6tarnel"), std::string::npos) << symbol.name;
        EXPECT_EQ(symbol.name.find("8platform"), std::string::npos) << symbol.name;
        // What remains is a library's vague-linkage code or data (weak,
        // unique) or a library datum copied into the program.
        bool vague = symbol.type == 'W' || symbol.type == 'V' || symbol.type == 'u';
        bool copied = (symbol.type == 'B' || symbol.type == 'D') && isLibraryVersioned(symbol.name);
        EXPECT_TRUE(vague || copied) << symbol.type << " " << symbol.name;
    }
}

} // namespace
} // namespace tarnel::test
