// fsimage: writes a file-system image from a text description of its
// blocks and records, and prints the records of a saved image as text.
//
//   fsimage write DESCRIPTION IMAGE   the 36-byte image header, then the region
//   fsimage dump IMAGE [BLOCKSIZE]    the region's blocks and records (blocks
//                                     of the header's sector size unless given)
#include "FlashImageWriter.h"
#include "FsImageText.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace {

bool readFile(const char* path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::uint32_t word(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    }
    return value;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tarnel;
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 4) {
        std::string text;
        if (!readFile(argv[2], text)) {
            std::cerr << "fsimage: cannot read " << argv[2] << "\n";
            return 1;
        }
        try {
            fs_image::Region region = fs_image::writeRegion(text);
            flash_image::FilesystemImageFields fields;
            fields.sectorSize = region.blockSize;
            std::ofstream out(argv[3], std::ios::binary);
            out << flash_image::filesystemImage(fields, region.bytes);
            if (!out) {
                std::cerr << "fsimage: cannot write " << argv[3] << "\n";
                return 1;
            }
        } catch (const std::invalid_argument& error) {
            std::cerr << "fsimage: " << argv[2] << ": " << error.what() << "\n";
            return 1;
        }
        return 0;
    }
    if (mode == "dump" && (argc == 3 || argc == 4)) {
        std::string image;
        if (!readFile(argv[2], image) || image.size() < 36) {
            std::cerr << "fsimage: cannot read an image from " << argv[2] << "\n";
            return 1;
        }
        std::uint32_t offset = word(image, 8);
        std::uint32_t sectorSize = argc == 4 ? static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 0))
                                             : word(image, 16);
        if (offset < 36 || offset > image.size()) {
            std::cerr << "fsimage: " << argv[2] << ": bad data offset\n";
            return 1;
        }
        std::cout << "# version " << std::hex << word(image, 4) << ", file-system version " << word(image, 20)
                  << std::dec << "\n"
                  << fs_image::dumpRegion(image.substr(offset), sectorSize);
        return 0;
    }
    std::cerr << "usage: fsimage write DESCRIPTION IMAGE | fsimage dump IMAGE [BLOCKSIZE]\n";
    return 2;
}
