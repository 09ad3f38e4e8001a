// Builds the LCD code's built-in fonts and failure pictures from text grids.
//
//   make_lcd_data FONT_GRID FAILURE_GRID ICON_GRID OUTPUT.cpp
//
// Lines starting with "//" are comments. FONT_GRID has one glyph per line:
// the character ("space" for ' ', "box" for the glyph of every character
// without one of its own), then eight rows of '#' (ink) and '.' (paper).
// Two faces come from it:
//   - the 8-pixel face: the rows as drawn;
//   - the 10-pixel face: the same rows with one paper row above and below,
//     two bytes per column.
// Every glyph gets one paper column on its right. Glyphs are stored column
// by column, (height + 7) / 8 bytes a column, bit 0 of the first byte the
// top row; the 257 offsets are byte offsets, so a glyph's width is the
// difference of two offsets (halved for the 10-pixel face).
//
// FAILURE_GRID holds "picture N" lines, each followed by 23 rows of 23
// marks; each picture becomes a monochrome LcdBitmap (type 1, column-major,
// 3 bytes a column, a set bit ink).
//
// ICON_GRID holds "picture NAME WIDTH HEIGHT" lines, each followed by its
// rows: the seven hourglass frames "hourglass0" to "hourglass6" (11 x 17),
// the "large" picture (23 x 24), the status icons "status1" to "status8"
// (7 x 8) and the colour hourglass frames "theme-hourglass0" to
// "theme-hourglass10" (26 x 26). From them come the two icon sets of the
// LCD code (the monochrome pictures column-major, their colour twins in
// RGB565 rows, ink black and paper white), the default colour hourglass
// (glass 'o', sand 's', outline '#', '.' the transparent 0xFFFF) and the
// default colour icons of theme ids 1 to 6, 9 and 10 (23 x 19, a status
// icon doubled in size and centred, in a colour of its own on the
// transparent 0x0000).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::string>;

[[noreturn]] void fail(const std::string& where, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", where.c_str(), text.c_str());
    std::exit(1);
}

// The non-comment lines of a file with their numbers.
std::vector<std::pair<int, std::string>> readLines(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        fail(path, "cannot open");
    }
    std::vector<std::pair<int, std::string>> lines;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.rfind("//", 0) != 0) {
            lines.emplace_back(number, line);
        }
    }
    return lines;
}

bool isMarks(const std::string& row) {
    return !row.empty() && row.find_first_not_of("#.") == std::string::npos;
}

constexpr int kBox = 256;

std::map<int, Rows> readFont(const std::string& path) {
    std::map<int, Rows> glyphs;
    for (const auto& [number, line] : readLines(path)) {
        std::string where = path + ":" + std::to_string(number);
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        Rows rows;
        for (std::string row; fields >> row;) {
            rows.push_back(row);
        }
        if (rows.size() != 8) {
            fail(where, name + ": not 8 rows");
        }
        for (const std::string& row : rows) {
            if (!isMarks(row) || row.size() != rows[0].size()) {
                fail(where, name + ": rows of unequal width or strange marks");
            }
        }
        int key = name == "space" ? ' ' : name == "box" ? kBox : name.size() == 1 ? static_cast<unsigned char>(name[0]) : -1;
        if (key < 0) {
            fail(where, "unknown glyph name " + name);
        }
        for (std::string& row : rows) {
            row += '.';
        }
        glyphs[key] = rows;
    }
    for (int c = 32; c < 127; ++c) {
        if (!glyphs.count(c)) {
            fail(path, std::string("no glyph for '") + static_cast<char>(c) + "'");
        }
    }
    if (!glyphs.count(kBox)) {
        fail(path, "no box glyph");
    }
    return glyphs;
}

void appendColumns(const Rows& rows, std::vector<int>& out) {
    const std::size_t height = rows.size();
    const std::size_t perColumn = (height + 7) / 8;
    for (std::size_t x = 0; x < rows[0].size(); ++x) {
        std::vector<int> column(perColumn, 0);
        for (std::size_t y = 0; y < height; ++y) {
            if (rows[y][x] == '#') {
                column[y / 8] |= 1 << (y % 8);
            }
        }
        out.insert(out.end(), column.begin(), column.end());
    }
}

std::vector<Rows> readPictures(const std::string& path) {
    std::map<int, Rows> pictures;
    int current = -1;
    for (const auto& [number, line] : readLines(path)) {
        if (line.rfind("picture ", 0) == 0) {
            current = std::atoi(line.c_str() + 8);
            pictures[current];
            continue;
        }
        if (current < 0 || line.size() != 23 || !isMarks(line)) {
            fail(path + ":" + std::to_string(number), "expected a row of 23 marks after a picture line");
        }
        pictures[current].push_back(line);
    }
    if (pictures.size() != 2 || !pictures.count(0) || !pictures.count(1) || pictures[0].size() != 23 ||
        pictures[1].size() != 23) {
        fail(path, "expected pictures 0 and 1 of 23 rows");
    }
    return {pictures[0], pictures[1]};
}

struct Picture {
    int width = 0;
    int height = 0;
    Rows rows;
};

std::map<std::string, Picture> readIconPictures(const std::string& path) {
    std::map<std::string, Picture> pictures;
    Picture* current = nullptr;
    std::string currentName;
    for (const auto& [number, line] : readLines(path)) {
        const std::string where = path + ":" + std::to_string(number);
        if (line.rfind("picture ", 0) == 0) {
            std::istringstream fields(line.substr(8));
            Picture picture;
            fields >> currentName >> picture.width >> picture.height;
            if (!fields || picture.width <= 0 || picture.height <= 0 || pictures.count(currentName)) {
                fail(where, "bad or repeated picture line");
            }
            current = &(pictures[currentName] = picture);
            continue;
        }
        if (current == nullptr || static_cast<int>(line.size()) != current->width ||
            line.find_first_not_of("#.os") != std::string::npos ||
            static_cast<int>(current->rows.size()) == current->height) {
            fail(where, "a row of the wrong width, strange marks or too many rows for " + currentName);
        }
        current->rows.push_back(line);
    }
    for (const auto& [name, picture] : pictures) {
        if (static_cast<int>(picture.rows.size()) != picture.height) {
            fail(path, name + ": too few rows");
        }
    }
    return pictures;
}

const Picture& needPicture(const std::map<std::string, Picture>& pictures, const std::string& name, int width,
                           int height) {
    auto found = pictures.find(name);
    if (found == pictures.end() || found->second.width != width || found->second.height != height) {
        fail("icon grid", "needs picture " + name + " of " + std::to_string(width) + " x " + std::to_string(height));
    }
    return found->second;
}

// RGB565 rows of a picture, each mark in its colour.
std::vector<int> colourPixels(const Picture& picture, int ink, int paper, int glass, int sand) {
    std::vector<int> pixels;
    for (const std::string& row : picture.rows) {
        for (char mark : row) {
            pixels.push_back(mark == '#' ? ink : mark == 'o' ? glass : mark == 's' ? sand : paper);
        }
    }
    return pixels;
}

void writeArray(std::ostream& out, const char* type, const std::string& name, const std::vector<int>& values) {
    out << "const std::" << type << " " << name << "[" << values.size() << "] = {";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out << (i % 16 == 0 ? "\n    " : " ") << values[i] << ",";
    }
    out << "\n};\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fail("make_lcd_data", "usage: make_lcd_data FONT_GRID FAILURE_GRID ICON_GRID OUTPUT.cpp");
    }
    const std::map<int, Rows> glyphs = readFont(argv[1]);
    const std::vector<Rows> pictures = readPictures(argv[2]);
    const std::map<std::string, Picture> icons = readIconPictures(argv[3]);

    std::ostringstream out;
    out << "// Written by make_lcd_data from the grids in art/; do not edit.\n"
           "#include \"LcdBuiltinData.h\"\n\nnamespace {\n";
    const int pads[2] = {0, 1};
    int heights[2];
    for (int face = 0; face < 2; ++face) {
        std::vector<int> data, offsets;
        for (int c = 0; c < 256; ++c) {
            auto found = glyphs.find(c);
            Rows rows = found != glyphs.end() ? found->second : glyphs.at(kBox);
            const std::string blank(rows[0].size(), '.');
            rows.insert(rows.begin(), pads[face], blank);
            rows.insert(rows.end(), pads[face], blank);
            heights[face] = static_cast<int>(rows.size());
            offsets.push_back(static_cast<int>(data.size()));
            appendColumns(rows, data);
        }
        offsets.push_back(static_cast<int>(data.size()));
        if (offsets.back() > 0xFFFF) {
            fail(argv[1], "font too large for 16-bit offsets");
        }
        writeArray(out, "uint8_t", "glyphs" + std::to_string(face), data);
        writeArray(out, "uint16_t", "offsets" + std::to_string(face), offsets);
    }
    for (int index = 0; index < 2; ++index) {
        std::vector<int> data;
        appendColumns(pictures[index], data);
        writeArray(out, "uint8_t", "failure" + std::to_string(index), data);
    }
    out << "} // namespace\n\nconst LcdFont lcdBuiltinFonts[2] = {\n";
    for (int face = 0; face < 2; ++face) {
        out << "    {1, 0, 255, " << heights[face] << ", {0, 0}, 0, glyphs" << face << ", offsets" << face << "},\n";
    }
    out << "};\n\nconst LcdBitmap lcdFailureBitmaps[2] = {\n";
    for (int index = 0; index < 2; ++index) {
        out << "    {LCD_BITMAP_MONOCHROME, 23, 23, const_cast<std::uint8_t*>(failure" << index << ")},\n";
    }
    out << "};\n";

    // The icon sets: hourglass frames 0..6 and the large picture as entry
    // 8 of the frame table, the large picture, the eight status icons.
    std::vector<std::pair<std::string, const Picture*>> setPictures;
    for (int frame = 0; frame < 7; ++frame) {
        setPictures.emplace_back("hourglass" + std::to_string(frame),
                                 &needPicture(icons, "hourglass" + std::to_string(frame), 11, 17));
    }
    setPictures.emplace_back("large", &needPicture(icons, "large", 23, 24));
    for (int icon = 1; icon <= 8; ++icon) {
        setPictures.emplace_back("status" + std::to_string(icon),
                                 &needPicture(icons, "status" + std::to_string(icon), 7, 8));
    }
    out << "\nnamespace {\n";
    for (const auto& [name, picture] : setPictures) {
        std::vector<int> bits;
        appendColumns(picture->rows, bits);
        std::string id = name;
        for (char& c : id) {
            c = c == '-' ? '_' : c;
        }
        writeArray(out, "uint8_t", "mono_" + id, bits);
        writeArray(out, "uint16_t", "colour_" + id, colourPixels(*picture, 0x0000, 0xFFFF, 0xFFFF, 0x0000));
    }
    out << "} // namespace\n";
    for (const char* kind : {"mono", "colour"}) {
        const bool mono = kind[0] == 'm';
        auto descriptor = [&](const std::string& name, int type) {
            const Picture& picture = *std::find_if(setPictures.begin(), setPictures.end(), [&](const auto& entry) {
                                          return entry.first == name;
                                      })->second;
            std::ostringstream text;
            text << "{" << type << ", " << picture.width << ", " << picture.height << ", const_cast<std::"
                 << (mono ? "uint8_t" : "uint16_t") << "*>(" << kind << "_" << name << ")}";
            return text.str();
        };
        out << "\nconst LcdIconSet lcd" << (mono ? "Monochrome" : "Colour") << "IconSet = {\n    {";
        for (int frame = 0; frame < 7; ++frame) {
            out << descriptor("hourglass" + std::to_string(frame), 2) << ",\n     ";
        }
        out << descriptor("large", mono ? 0 : 2) << "},\n    " << descriptor("large", mono ? 0 : 2) << ",\n    {";
        for (int icon = 1; icon <= 8; ++icon) {
            out << descriptor("status" + std::to_string(icon), mono ? 0 : 2) << (icon < 8 ? ",\n     " : "},\n");
        }
        out << "};\n";
    }

    // The default colour hourglass: eleven frames one after the other.
    std::vector<int> hourglass;
    for (int frame = 0; frame < 11; ++frame) {
        const std::vector<int> pixels = colourPixels(
            needPicture(icons, "theme-hourglass" + std::to_string(frame), 26, 26), 0x2104, 0xFFFF, 0xDEFB, 0xFD20);
        hourglass.insert(hourglass.end(), pixels.begin(), pixels.end());
    }
    writeArray(out, "uint16_t", "lcdDefaultHourglassFrames", hourglass);

    // The default colour icons of theme ids 1 to 6, 9 and 10: the status
    // icon that means the same on monochrome screens, doubled and centred.
    const int iconOfTheme[8] = {3, 2, 1, 6, 5, 7, 4, 8};
    const int inkOfTheme[8] = {0xF800, 0x07E0, 0xFFE0, 0x001F, 0xF81F, 0x07FF, 0xFD20, 0x8410};
    out << "\nconst std::uint16_t lcdDefaultThemeIcons[8][23 * 19] = {\n";
    for (int index = 0; index < 8; ++index) {
        const Picture& icon = needPicture(icons, "status" + std::to_string(iconOfTheme[index]), 7, 8);
        out << "    {";
        for (int y = 0; y < 19; ++y) {
            for (int x = 0; x < 23; ++x) {
                const int sx = (x - 4) / 2;
                const int sy = (y - 1) / 2;
                const bool ink = x >= 4 && y >= 1 && sx < 7 && sy < 8 && icon.rows[sy][sx] == '#';
                out << (ink ? inkOfTheme[index] : 0) << ",";
            }
            out << (y < 18 ? "\n     " : "");
        }
        out << "},\n";
    }
    out << "};\n";

    std::ofstream file(argv[4]);
    file << out.str();
    if (!file.flush()) {
        fail(argv[3], "cannot write");
    }
    return 0;
}
