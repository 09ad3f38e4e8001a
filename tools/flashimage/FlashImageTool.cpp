// flashimage: writes flash image fixtures.
//
//   flashimage filesystem OUT SECTOR-SIZE DATA-FILE [VERSION [FSVERSION]]
//   flashimage sfi OUT FILESYSTEM-IMAGE      (one file-system section)
//   flashimage branding OUT VENDOR SIZE
#include "FlashImageWriter.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

// Base 0 lets the text choose its notation: "4096" is decimal, "0x10" is 16 and "010" is octal 8.
// Text without a leading number gives 0.
std::uint32_t number(const char* text) {
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0));
}

// Ends the whole program with code 1 when the file cannot be opened, so callers use the result
// without a check.
std::string readAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "flashimage: cannot read " << path << "\n";
        std::exit(1);
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns the exit code 2 for main to pass on; failures with files give 1.
int usage() {
    std::cerr << "usage: flashimage filesystem OUT SECTOR-SIZE DATA-FILE [VERSION [FSVERSION]]\n"
                 "       flashimage sfi OUT FILESYSTEM-IMAGE\n"
                 "       flashimage branding OUT VENDOR SIZE\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tarnel::flash_image;
    if (argc < 4) {
        return usage();
    }
    std::string kind = argv[1];
    std::string out;
    if (kind == "filesystem" && argc >= 5) {
        FilesystemImageFields fields;
        fields.sectorSize = number(argv[3]);
        if (argc >= 6) {
            fields.version = number(argv[5]);
        }
        if (argc >= 7) {
            fields.fsVersion = number(argv[6]);
        }
        out = filesystemImage(fields, readAll(argv[4]));
    } else if (kind == "sfi") {
        // A type 7 section of 64 pattern bytes precedes the file system, whose record therefore
        // starts at 8 + 12 + 64 = 84 and is reached through the first record's next offset.
        out = sfiImage({SfiSection{7, pattern(64, 1), std::nullopt}, SfiSection{3, readAll(argv[3]), std::nullopt}});
    } else if (kind == "branding" && argc >= 5) {
        out = brandingImage(static_cast<std::uint16_t>(number(argv[3])), number(argv[4]));
    } else {
        return usage();
    }
    // Opened only once the image is complete, so an unreadable input or a wrong command line
    // leaves an existing output file untouched.
    std::ofstream file(argv[2], std::ios::binary);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!file) {
        std::cerr << "flashimage: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
