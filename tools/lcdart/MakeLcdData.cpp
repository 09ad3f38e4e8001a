// Builds the LCD code's built-in fonts and failure pictures from text grids.
//
//   make_lcd_data FONT_GRID FAILURE_GRID OUTPUT.cpp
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

void writeArray(std::ostream& out, const char* type, const std::string& name, const std::vector<int>& values) {
    out << "const std::" << type << " " << name << "[" << values.size() << "] = {";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out << (i % 16 == 0 ? "\n    " : " ") << values[i] << ",";
    }
    out << "\n};\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fail("make_lcd_data", "usage: make_lcd_data FONT_GRID FAILURE_GRID OUTPUT.cpp");
    }
    const std::map<int, Rows> glyphs = readFont(argv[1]);
    const std::vector<Rows> pictures = readPictures(argv[2]);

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

    std::ofstream file(argv[3]);
    file << out.str();
    if (!file.flush()) {
        fail(argv[3], "cannot write");
    }
    return 0;
}
