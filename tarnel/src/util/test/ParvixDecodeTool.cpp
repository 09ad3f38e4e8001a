// parvix_decode: prints a session log file of the debug-print channel, one
// record a line ("<tick> <file id>:<line> <text>").
//
//   parvix_decode <session>.log [sources]
//
// The optional sources file names the format logged at each source line
// ("<file id> <line> <format>", see ParvixDecoder::addSources); without it
// only the channel's own messages are rendered and other records show
// their bytes.
#include "ParvixDecoder.h"

#include <fstream>
#include <iostream>
#include <iterator>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: " << argv[0] << " <session>.log [sources]\n";
        return 2;
    }
    try {
        tarnel::ParvixDecoder decoder;
        if (argc == 3) {
            std::ifstream sources(argv[2]);
            if (!sources) {
                std::cerr << "cannot open " << argv[2] << '\n';
                return 1;
            }
            decoder.addSources(sources);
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
