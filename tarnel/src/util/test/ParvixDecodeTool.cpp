// parvix_decode: prints a session log file of the debug-print channel, one
// record a line ("<tick> <file id>:<line> <text>").
//
//   parvix_decode <session>.log [sources]
//
// The sources file names the format logged at each source line ("<file id>
// <line> <format>", see ParvixDecoder::addSources). Without one on the
// command line the reader takes the one the build writes beside it,
// "tarnel-log.sources"; when there is none, only the channel's own messages
// are rendered and other records show their bytes (and the reader says so
// on standard error). Placeholders print the member names of the named
// enumerations that the data archive beside the reader defines (its
// etc/parvix/*.pvx files; TARNEL_DATA_ARCHIVE names another archive).
#include "ParvixDecoder.h"
#include "ZipArchive.h"
#include "module/Enumeration.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace {

namespace fs = std::filesystem;

fs::path ownFolder() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self.parent_path();
}

// Reads the enumerations of every definition file in the data archive.
void loadArchiveEnumerations(const std::string& archive) {
    const auto names = tarnel::ZipArchive::memberNames(archive);
    if (!names) {
        std::cerr << "parvix_decode: no data archive at " << archive << "; placeholders print numbers\n";
        return;
    }
    for (const std::string& name : *names) {
        if (name.rfind("etc/parvix/", 0) != 0 || fs::path(name).extension() != ".pvx")
            continue;
        if (const auto text = tarnel::ZipArchive::read(archive, name)) {
            std::istringstream in(*text);
            tarnel::readEnumerationDefinitions(in);
        }
    }
}

std::optional<std::string> memberName(const std::string& type, int value) {
    if (!tarnel::Enumeration::findType(type))
        return std::nullopt;
    try {
        return tarnel::Enumeration::getName(type, value);
    } catch (const tarnel::Exception&) {
        return std::nullopt;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: " << argv[0] << " <session>.log [sources]\n";
        return 2;
    }
    try {
        const fs::path folder = ownFolder();
        const char* archive = std::getenv("TARNEL_DATA_ARCHIVE");
        loadArchiveEnumerations(archive != nullptr ? archive : (folder / "tarnel.dat").string());
        tarnel::ParvixDecoder decoder(memberName);
        const fs::path sourcesPath = argc == 3 ? fs::path(argv[2]) : folder / "tarnel-log.sources";
        std::ifstream sources(sourcesPath);
        if (sources) {
            decoder.addSources(sources);
        } else if (argc == 3) {
            std::cerr << "cannot open " << argv[2] << '\n';
            return 1;
        } else {
            std::cerr << "parvix_decode: no sources file at " << sourcesPath.string()
                      << "; records of other units show their bytes\n";
        }
        std::ifstream log(argv[1], std::ios::binary);
        if (!log) {
            std::cerr << "cannot open " << argv[1] << '\n';
            return 1;
        }
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        decoder.dump(tarnel::ParvixDecoder::readFile(bytes), std::cout);
    } catch (const std::exception& e) {
        std::cerr << argv[1] << ": " << e.what() << '\n';
        return 1;
    }
    return 0;
}
