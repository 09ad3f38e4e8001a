// Writes, from the export table, the linker's dynamic list of the
// simulator's exports (for -Wl,--dynamic-list; no argument), or, given
// "--header", the plain C header of all their prototypes, for the virtual
// machine library and the C libraries that call the exports, or, given
// "--references", a C unit that takes the address of every export (a
// library built with it needs every one of them when it is loaded).
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace {

struct Row {
    const char* name;
    const char* result;
    const char* params;  // nullptr: a bare stub, declared without a prototype
};

const Row kRows[] = {
#define TARNEL_FORWARD(Result, Name, Interface, Entry, Params, Call) {#Name, #Result, #Params},
#define TARNEL_CUSTOM_FORWARD(Result, Name, Interface, Entry, Params) {#Name, #Result, #Params},
#define TARNEL_STUB(Result, Name) {#Name, #Result, nullptr},
#define TARNEL_OWN(Result, Name, Params) {#Name, #Result, #Params},
#include "../ExportTable.h"
};

// The table's C++ spelling in C: the std:: prefixes go.
std::string plainC(const char* text) {
    std::string result(text);
    for (std::size_t at; (at = result.find("std::")) != std::string::npos;) {
        result.erase(at, 5);
    }
    return result;
}

void writeDynamicList() {
    std::printf("{\n");
    for (const Row& row : kRows) {
        std::printf("  %s;\n", row.name);
    }
    std::printf("};\n");
}

void writeHeader() {
    std::printf(
        "/* The exported functions of the tarnel program: the handheld OS\n"
        " * interface. Written from the program's export table; do not edit. */\n"
        "#ifndef TARNEL_EXPORTS_H\n"
        "#define TARNEL_EXPORTS_H\n\n"
        "#include <stdarg.h>\n"
        "#include <stdint.h>\n\n"
        "#ifdef __cplusplus\n"
        "extern \"C\" {\n"
        "#endif\n\n");
    for (const Row& row : kRows) {
        if (row.params == nullptr) {
            // A bare stub reads no argument: callers may pass any.
            std::printf("%s %s();\n", plainC(row.result).c_str(), row.name);
        } else {
            std::string params = plainC(row.params);
            std::printf("%s %s%s;\n", plainC(row.result).c_str(), row.name, params == "()" ? "(void)" : params.c_str());
        }
    }
    std::printf(
        "\n#ifdef __cplusplus\n"
        "}\n"
        "#endif\n\n"
        "#endif\n");
}

void writeReferences() {
    std::printf(
        "/* The address of every export of the tarnel program. Written from the\n"
        " * program's export table; do not edit. */\n"
        "#include \"TarnelExports.h\"\n\n"
        "typedef void (*TarnelExportAddress)(void);\n\n"
        "const TarnelExportAddress tarnelExportReferences[] = {\n");
    for (const Row& row : kRows) {
        std::printf("    (TarnelExportAddress)&%s,\n", row.name);
    }
    std::printf("};\n\nconst unsigned tarnelExportReferenceCount = %zu;\n", std::size(kRows));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--header") == 0) {
        writeHeader();
    } else if (argc == 2 && std::strcmp(argv[1], "--references") == 0) {
        writeReferences();
    } else if (argc == 1) {
        writeDynamicList();
    } else {
        std::fprintf(stderr, "usage: %s [--header | --references]\n", argv[0]);
        return 2;
    }
    return 0;
}
