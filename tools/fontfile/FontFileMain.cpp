// fontfile: writes the graphics library's font files.
//
//   fontfile [--limit BYTES] <source.txt> <output>
//       a stroke or strike face from the builder's text form (FontSource.h)
//   fontfile [--limit BYTES] hex <glyphs.hex> <family> <output> FIRST-END...
//       one 16-pixel 1-bit strike face from a Unifont hex glyph file, with
//       the code points of the hexadecimal ranges [FIRST, END)
//
// With --limit, a face larger than BYTES is refused. The output is written
// under a temporary name and renamed into place, so a failed run leaves no
// partial file.
#include "tools/fontfile/FontSource.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

int usage() {
    std::cerr << "usage: fontfile [--limit BYTES] <source.txt> <output>\n"
                 "       fontfile [--limit BYTES] hex <glyphs.hex> <family> <output> FIRST-END...\n";
    return 2;
}

bool readText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

int writeOut(const std::string& output, const std::vector<std::uint8_t>& bytes, long limit) {
    if (limit >= 0 && long(bytes.size()) > limit) {
        std::cerr << "fontfile: " << output << " would take " << bytes.size() << " bytes, more than " << limit << "\n";
        return 1;
    }
    const std::string temporary = output + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            std::cerr << "fontfile: cannot write " << output << "\n";
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::remove(temporary.c_str());
        std::cerr << "fontfile: cannot write " << output << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tarnel::tools;
    std::vector<std::string> args(argv + 1, argv + argc);
    long limit = -1;
    if (args.size() >= 2 && args[0] == "--limit") {
        limit = std::strtol(args[1].c_str(), nullptr, 10);
        args.erase(args.begin(), args.begin() + 2);
    }
    try {
        if (args.size() >= 5 && args[0] == "hex") {
            std::string text;
            if (!readText(args[1], text)) {
                std::cerr << "fontfile: cannot read " << args[1] << "\n";
                return 1;
            }
            std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
            for (std::size_t i = 4; i < args.size(); ++i) {
                std::size_t dash = args[i].find('-');
                if (dash == std::string::npos)
                    return usage();
                ranges.push_back({std::uint32_t(std::stoul(args[i].substr(0, dash), nullptr, 16)),
                                  std::uint32_t(std::stoul(args[i].substr(dash + 1), nullptr, 16))});
            }
            std::u16string family(args[2].begin(), args[2].end());
            return writeOut(args[3], writeStrikeFace(strikeFaceFromHex(text, ranges, family)).bytes, limit);
        }
        if (args.size() != 2)
            return usage();
        std::string text;
        if (!readText(args[0], text)) {
            std::cerr << "fontfile: cannot read " << args[0] << "\n";
            return 1;
        }
        auto face = parseFontSource(text);
        WrittenFont written = std::holds_alternative<StrokeFace>(face) ? writeStrokeFace(std::get<StrokeFace>(face))
                                                                       : writeStrikeFace(std::get<StrikeFace>(face));
        return writeOut(args[1], written.bytes, limit);
    } catch (const std::exception& e) {
        std::cerr << "fontfile: " << e.what() << "\n";
        return 1;
    }
}
