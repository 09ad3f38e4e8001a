/*
 * Gives fuzz inputs a file path by writing them into one temporary folder per process. The folder
 * is made on first use and removed with its contents at normal exit; a later input of the same
 * name replaces the earlier one.
 */
#include "FuzzDriver.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace modcatalog::fuzz {

namespace {
struct Scratch {
    std::string path;
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "modcatalog-fuzz-XXXXXX").string();
        // mkdtemp fills in the X characters in place, so pattern then holds the real folder name.
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};
} // namespace

const std::string& scratchDir() {
    static Scratch scratch;
    return scratch.path;
}

std::string writeScratch(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::string path = scratchDir() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}

} // namespace modcatalog::fuzz
