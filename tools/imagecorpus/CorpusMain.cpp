// Writes the image corpus of a seed into a folder: image_corpus <folder> [seed].
#include "tools/imagecorpus/ImageCorpus.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: image_corpus <folder> [seed]\n");
        return 2;
    }
    // Without a second argument the corpus is that of seed 1.
    const std::uint32_t seed = argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1;
    std::filesystem::create_directories(argv[1]);
    // The braced list builds all four sets in memory before the first file is written.
    for (const auto& set : {tarnel::tools::pngCorpus(seed), tarnel::tools::gifCorpus(seed),
                            tarnel::tools::wbmpCorpus(seed), tarnel::tools::jpegCorpus(seed)})
        for (const auto& f : set) {
            std::ofstream out(std::filesystem::path(argv[1]) / f.name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
            // A stream that failed to open also fails here. The first failure ends the run with 1,
            // and the files written before it stay in the folder.
            if (!out) {
                std::fprintf(stderr, "image_corpus: cannot write %s\n", f.name.c_str());
                return 1;
            }
        }
    return 0;
}
