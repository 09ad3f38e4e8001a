// javatrans: translates Java class files into one unlinked code module.
//
//   javatrans <module file> <module name> <main class> <class file or folder>...
//
// Folders are searched for .class files. The main class is given in dotted
// or internal form. A translation error names class, method and pc and ends
// with status 1.
#include "tools/javatrans/Translator.h"
#include "tools/modfile/ModuleFileWriter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using namespace tarnel::tools::javatrans;

namespace {

std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ClassFileError("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: javatrans <module file> <module name> <main class> <class file or folder>...\n");
        return 2;
    }
    try {
        std::vector<fs::path> files;
        for (int i = 4; i < argc; ++i) {
            const fs::path p = argv[i];
            if (fs::is_directory(p)) {
                std::vector<fs::path> found;
                for (const auto& e : fs::recursive_directory_iterator(p))
                    if (e.is_regular_file() && e.path().extension() == ".class") found.push_back(e.path());
                std::sort(found.begin(), found.end());
                files.insert(files.end(), found.begin(), found.end());
            } else {
                files.push_back(p);
            }
        }
        std::vector<ClassFile> classes;
        for (const fs::path& f : files) classes.push_back(parseClassFile(readFile(f), f.string()));
        std::string mainClass = argv[3];
        std::replace(mainClass.begin(), mainClass.end(), '.', '/');
        const Translation t = translateClasses(classes, argv[2], mainClass);
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(t.module.file.data()), static_cast<std::streamsize>(t.module.file.size()));
        if (!out) throw ClassFileError(std::string("cannot write ") + argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "javatrans: %s\n", e.what());
        return 1;
    }
    return 0;
}
