// modfile: writes a code module file from the module assembler's text form.
//
//   modfile <input.txt> <output.cod>
//
// The module comes out as a compiler leaves it (the text's `unlinked`
// statement may pick code-file version 74; 78 otherwise), ready for the
// code store and the linker. The output is written under a temporary name
// and renamed into place, so a failed run leaves no partial file.
#include "tools/modfile/ModuleAssembler.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

int usage() {
    std::cerr << "usage: modfile <input.txt> <output.cod>\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return usage();
    const std::string input = argv[1], output = argv[2];
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::cerr << "modfile: cannot read " << input << "\n";
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    tarnel::jvm::test::AssembledModule module;
    try {
        tarnel::jvm::test::AssemblerOptions options;
        options.unlinked = true;
        module = tarnel::jvm::test::assembleModule(text.str(), options);
    } catch (const tarnel::jvm::test::AssemblerError& e) {
        std::cerr << "modfile: " << input << ": " << e.what() << "\n";
        return 1;
    }
    const std::string temporary = output + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(module.image.data()), static_cast<std::streamsize>(module.image.size()));
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            std::cerr << "modfile: cannot write " << output << "\n";
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::remove(temporary.c_str());
        std::cerr << "modfile: cannot write " << output << "\n";
        return 1;
    }
    return 0;
}
