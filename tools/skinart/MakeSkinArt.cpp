// Draws the handheld profiles' skin pictures and writes their skin settings,
// both from one layout table, so the pictures and the geometry the skin
// module reads can never disagree.
//
//   make_skin_art FONT_GRID OUTPUT_FOLDER
//
// FONT_GRID is the device's 8-pixel face (the LCD code's glyph grid: one
// glyph per line, the character or "space", then eight rows of '#' ink and
// '.' paper); key labels are written with it. For every profile of the
// table the program writes, under OUTPUT_FOLDER:
//   - res/skin/PROFILE/0-normal.png, 1-pressed.png, 2-backlit.png: three
//     pictures of one size. 0 shows the device at rest; 1 every key and the
//     trackwheel pressed; 2 the keys backlit, the LED lit and the
//     trackwheel's second frame;
//   - etc/profile/handheld/_PROFILE-skin.conf: the skin module's settings
//     (form factor, the three pictures, one "buttons" entry per key, the
//     LED and the LCD area; a see-through LCD for a monochrome screen),
//     which the profile includes.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Ends the program with exit status 1 and never returns, so callers need no path after it. Files
// already written for earlier profiles stay on disk.
[[noreturn]] void fail(const std::string& where, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", where.c_str(), text.c_str());
    std::exit(1);
}

struct Rgb {
    std::uint8_t r, g, b;
};

// --- The layout table ---

enum class Kind { Lcd, Key, Led };

// One rectangle of the skin, in picture pixels from the top left corner. draw paints it and
// writeSettings lists it, so both work from the same numbers.
struct Item {
    Kind kind;
    std::string key;   // the device key's member name (keys only)
    std::string label; // the text on the key
    int x, y, width, height;
};

// A row stores only where it starts; layout works out its y and the place of each further key from
// the profile's sizes.
struct KeyRow {
    int left;                       // x of the row's first key
    std::vector<const char*> keys;  // member names; labels are their first letters unless listed below
};

// The table fills this struct by position, so a field added or moved here needs the same change in
// every entry of profiles().
struct Profile {
    // Names the picture folder, the settings file and the picture paths inside that file, so it
    // has to be usable as a file name.
    const char* name;
    const char* formFactor;
    bool seeThroughLcd;  // white LCD pixels show the plastics (a monochrome screen)
    int width, height;   // picture size (at least as wide as the menu bar)
    int lcdX, lcdY, lcdWidth, lcdHeight;
    // keyTop is the y of the first row. keyWidth is the width of a one-letter key, from which
    // keySpan derives the wider ones, and keyGap is used both between keys and between rows.
    int keyTop, keyWidth, keyHeight, keyGap;
    std::vector<KeyRow> rows;
    // Only the position is set per profile; layout gives the LED its size of 20 by 8.
    int ledX, ledY;
    int wheelX, wheelY, wheelWidth, wheelHeight;
    Rgb body;
};

const std::map<std::string, std::string> kKeyLabels = {
    {"BACKSPACE", "DEL"}, {"ENTER", "ENT"},      {"SPACE", "SPACE"}, {"LEFT_SHIFT", "SH"},
    {"RIGHT_SHIFT", "SH"}, {"ALT", "ALT"},       {"ESCAPE", "ESC"},  {"POWER", "PWR"},
    {"DELETE", "DEL"},
};

const std::vector<Profile>& profiles() {
    static const std::vector<Profile> table = {
        {"zephra-classic", "Candybar", true, 360, 460, 100, 50, 160, 160, 250, 24, 22, 3,
         {{45, {"Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P"}},
          {58, {"A", "S", "D", "F", "G", "H", "J", "K", "L"}},
          {45, {"LEFT_SHIFT", "Z", "X", "C", "V", "B", "N", "M", "BACKSPACE"}},
          {45, {"ALT", "SPACE", "ENTER", "ESCAPE", "RIGHT_SHIFT"}}},
         170, 20, 292, 110, 18, 70, {0x3A, 0x44, 0x52}},
        {"zephra-colour", "Slate", false, 440, 560, 60, 50, 320, 240, 330, 36, 26, 4,
         {{20, {"Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P"}},
          {40, {"A", "S", "D", "F", "G", "H", "J", "K", "L"}},
          {20, {"LEFT_SHIFT", "Z", "X", "C", "V", "B", "N", "M", "BACKSPACE"}},
          {20, {"ALT", "SPACE", "ENTER", "ESCAPE", "RIGHT_SHIFT"}}},
         210, 20, 400, 130, 22, 90, {0x30, 0x36, 0x3E}},
    };
    return table;
}

// The keys of a row: letters one key wide, SPACE three, the others one and
// a half.
int keySpan(const std::string& key, int unit) {
    // The length of the name is what marks a letter key.
    if (key.size() == 1) {
        return unit;
    }
    // Whole-number division rounds an odd unit down. A unit of 24 gives 72 for SPACE and 36 for a
    // key such as ENTER.
    return key == "SPACE" ? 3 * unit : unit + unit / 2;
}

// The order of the result matters twice: draw paints in this order, so a later item covers an
// earlier one where they overlap, and writeSettings numbers the buttons by it. The LCD comes
// first, then the keys row by row, the trackwheel, the power key and the LED.
std::vector<Item> layout(const Profile& p) {
    std::vector<Item> items;
    items.push_back({Kind::Lcd, "", "", p.lcdX, p.lcdY, p.lcdWidth, p.lcdHeight});
    int y = p.keyTop;
    for (const KeyRow& row : p.rows) {
        int x = row.left;
        for (const char* key : row.keys) {
            const int w = keySpan(key, p.keyWidth);
            auto label = kKeyLabels.find(key);
            // A key without an entry in kKeyLabels shows its own name, which for the letter keys
            // is the letter itself.
            items.push_back({Kind::Key, key, label != kKeyLabels.end() ? label->second : std::string(key), x, y, w,
                             p.keyHeight});
            // In the third row of zephra-classic LEFT_SHIFT starts at 45 and is 36 wide, so Z
            // starts at 45 + 36 + 3 = 84 and X at 84 + 24 + 3 = 111.
            x += w + p.keyGap;
        }
        // For zephra-classic the rows start at 250, 275, 300 and 325.
        y += p.keyHeight + p.keyGap;
    }
    // draw recognises the trackwheel by this exact name and gives it ridges instead of a label.
    items.push_back({Kind::Key, "THUMBWHEEL", "", p.wheelX, p.wheelY, p.wheelWidth, p.wheelHeight});
    // Placed from the right edge, so it follows the picture's width: 360 gives x = 290 and leaves
    // 30 pixels beside the key.
    items.push_back({Kind::Key, "POWER", "PWR", p.width - 70, 12, 40, 14});
    items.push_back({Kind::Led, "", "", p.ledX, p.ledY, 20, 8});
    return items;
}

// --- Drawing ---

class Picture {
public:
    // Pixels lie row by row from the top, three bytes each with no padding between rows, the
    // layout save hands to libpng. The size is multiplied as size_t, not int.
    Picture(int width, int height) : width_(width), height_(height), pixels_(std::size_t(width) * height * 3, 0) {}

    // Clips the rectangle to the picture before looping, so parts outside are dropped and a width
    // or height of zero or less paints nothing.
    void fill(int x, int y, int w, int h, Rgb c) {
        for (int j = std::max(y, 0); j < std::min(y + h, height_); ++j) {
            for (int i = std::max(x, 0); i < std::min(x + w, width_); ++i) {
                set(i, j, c);
            }
        }
    }
    // The one-pixel border lies inside the rectangle, so framing a filled area does not enlarge it
    // beyond the geometry in the settings.
    void frame(int x, int y, int w, int h, Rgb c) {
        fill(x, y, w, 1, c);
        fill(x, y + h - 1, w, 1, c);
        fill(x, y, 1, h, c);
        fill(x + w - 1, y, 1, h, c);
    }
    // Ignores points outside the picture, which lets drawText run over an edge without checking.
    void set(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) {
            return;
        }
        std::uint8_t* p = &pixels_[(std::size_t(y) * width_ + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    // The folder must exist already, because fopen creates only the file; main makes it first.
    void save(const std::filesystem::path& path) const {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            fail(path.string(), "cannot write");
        }
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // libpng reports an error by jumping back to this setjmp, so a failure in any png call
        // below also ends in fail. The calls that write must therefore stay after it.
        if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
            fail(path.string(), "cannot encode");
        }
        png_init_io(png, file);
        // Eight bits per channel in RGB means libpng reads width_ * 3 bytes for each row, which
        // must match the layout of pixels_.
        png_set_IHDR(png, info, width_, height_, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height_; ++y) {
            png_write_row(png, const_cast<png_bytep>(&pixels_[std::size_t(y) * width_ * 3]));
        }
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
    }

private:
    int width_, height_;
    std::vector<std::uint8_t> pixels_;
};

using Glyph = std::vector<std::string>; // eight rows of marks
using Font = std::map<char, Glyph>;

// Builds the glyph map from the text grid. Lines it can't use are skipped without a message, and a
// character given twice keeps its last glyph.
Font readFont(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        fail(path, "cannot open");
    }
    Font font;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.rfind("//", 0) == 0) {
            continue;
        }
        std::istringstream words(line);
        std::string name;
        words >> name;
        Glyph rows;
        for (std::string row; words >> row;) {
            rows.push_back(row);
        }
        // drawText indexes rows 0 to 7 without a check, so only glyphs with exactly eight rows may
        // enter the font.
        if (rows.size() != 8) {
            continue;
        }
        // Fields are split at blanks, so the blank character itself can't stand as a name.
        if (name == "space") {
            font[' '] = rows;
        } else if (name.size() == 1) {
            font[name[0]] = rows;
        }
    }
    return font;
}

// Adds each glyph's first-row width plus one column of space, then takes off the space after the
// last glyph. Three glyphs of five columns give 3 * 6 - 1 = 17. Characters missing from the font
// count nothing, just as drawText skips them.
int textWidth(const Font& font, const std::string& text) {
    int w = 0;
    for (char c : text) {
        auto g = font.find(c);
        w += g != font.end() ? int(g->second[0].size()) + 1 : 0;
    }
    return w > 0 ? w - 1 : 0;
}

// x and y are the top left corner of the text. Only ink marks are painted, so the key's face shows
// through the paper.
void drawText(Picture& picture, const Font& font, const std::string& text, int x, int y, Rgb ink) {
    for (char c : text) {
        auto g = font.find(c);
        if (g == font.end()) {
            continue;
        }
        for (int row = 0; row < 8; ++row) {
            const std::string& marks = g->second[row];
            for (std::size_t column = 0; column < marks.size(); ++column) {
                if (marks[column] == '#') {
                    picture.set(x + int(column), y + row, ink);
                }
            }
        }
        // This advance must stay equal to the one in textWidth, or labels are no longer centred.
        x += int(g->second[0].size()) + 1;
    }
}

enum class Look { Normal, Pressed, Backlit };

// The sums are made as int and clamped before narrowing, so darkening 10 by 24 gives 0 instead of
// wrapping round to 242.
Rgb shade(Rgb c, int delta) {
    auto clamp = [](int v) { return static_cast<std::uint8_t>(std::min(255, std::max(0, v))); };
    return {clamp(c.r + delta), clamp(c.g + delta), clamp(c.b + delta)};
}

// Paints the background, the body and then the items. The look changes colours, the label offset
// and the trackwheel's ridges, but no item's rectangle, so one set of coordinates serves all three
// pictures.
Picture draw(const Profile& p, const std::vector<Item>& items, const Font& font, Look look) {
    Picture picture(p.width, p.height);
    picture.fill(0, 0, p.width, p.height, {0xE8, 0xE8, 0xE8});
    picture.fill(4, 4, p.width - 8, p.height - 8, p.body);
    picture.frame(4, 4, p.width - 8, p.height - 8, shade(p.body, -24));
    for (const Item& item : items) {
        switch (item.kind) {
        case Kind::Lcd:
            // The dark surround reaches 8 pixels beyond the LCD on each side; the settings give
            // only the inner rectangle.
            picture.fill(item.x - 8, item.y - 8, item.width + 16, item.height + 16, {0x16, 0x18, 0x1C});
            picture.fill(item.x, item.y, item.width, item.height, {0xC8, 0xD0, 0xC0});
            break;
        case Kind::Led:
            picture.fill(item.x, item.y, item.width, item.height,
                         look == Look::Backlit ? Rgb{0xFF, 0x30, 0x30} : Rgb{0x50, 0x10, 0x10});
            picture.frame(item.x, item.y, item.width, item.height, {0x10, 0x10, 0x10});
            break;
        case Kind::Key:
            if (item.key == "THUMBWHEEL") {
                const Rgb wheel = look == Look::Pressed ? Rgb{0x40, 0x40, 0x40} : Rgb{0x70, 0x70, 0x70};
                picture.fill(item.x, item.y, item.width, item.height, wheel);
                // Half the ridge spacing of 6, so the second frame puts its ridges midway between
                // those of the first. With the wheel at y = 110 and 70 high, ridges start at 110,
                // 116 up to 176, and in the second frame at 113, 119 up to 173.
                const int phase = look == Look::Backlit ? 3 : 0;
                // Each ridge (two rows) lies wholly inside the wheel's
                // rectangle, whichever frame it is.
                for (int ridge = item.y + phase; ridge + 2 <= item.y + item.height - 1; ridge += 6) {
                    picture.fill(item.x + 2, ridge, item.width - 4, 2, shade(wheel, -40));
                }
                // Drawn after the ridges, because without a phase the first one begins on the
                // border's own top row.
                picture.frame(item.x, item.y, item.width, item.height, {0x10, 0x10, 0x10});
                break;
            }
            const Rgb face = look == Look::Pressed   ? Rgb{0x90, 0x94, 0x98}
                             : look == Look::Backlit ? Rgb{0xD8, 0xE8, 0xFF}
                                                     : Rgb{0xC0, 0xC4, 0xC8};
            const Rgb ink = look == Look::Backlit ? Rgb{0x10, 0x30, 0x90} : Rgb{0x10, 0x10, 0x10};
            picture.fill(item.x, item.y, item.width, item.height, face);
            picture.frame(item.x, item.y, item.width, item.height, shade(p.body, -30));
            // A pressed key's label moves one pixel right and down.
            const int offset = look == Look::Pressed ? 1 : 0;
            // A label 17 wide on a key 36 wide starts (36 - 17) / 2 = 9 pixels in. A label wider
            // than its key gets a negative start and spills over both sides.
            drawText(picture, font, item.label, item.x + (item.width - textWidth(font, item.label)) / 2 + offset,
                     item.y + (item.height - 7) / 2 + offset, ink);
            break;
        }
    }
    return picture;
}

// --- Settings ---

void writeSettings(const Profile& p, const std::vector<Item>& items, const std::filesystem::path& path) {
    std::ofstream out(path);
    if (!out) {
        fail(path.string(), "cannot write");
    }
    // The settings lie three folders deep in etc/profile/handheld, so three steps up reach the
    // output folder. This path must change together with the folders main creates.
    const std::string pictures = std::string("../../../res/skin/") + p.name + "/";
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<!-- The skin of " << p.name << ", written with its pictures by make_skin_art. -->\n"
        << "<tarnel-configuration>\n"
        << "  <BitmapPlastics>\n"
        << "    <form-factor>" << p.formFactor << "</form-factor>\n"
        << "    <images>\n"
        << "      <image name=\"0-normal\">" << pictures << "0-normal.png</image>\n"
        << "      <image name=\"1-pressed\">" << pictures << "1-pressed.png</image>\n"
        << "      <image name=\"2-backlit\">" << pictures << "2-backlit.png</image>\n"
        << "    </images>\n"
        << "    <buttons>\n";
    int number = 0;
    for (const Item& item : items) {
        char name[16];
        // Numbers follow the order of layout and are padded to three digits, so b000 is the LCD.
        std::snprintf(name, sizeof name, "b%03d", number++);
        const char* type = item.kind == Kind::Lcd ? "LCD" : item.kind == Kind::Key ? "KEY" : "LED";
        out << "      <button name=\"" << name << "\"><type>" << type << "</type><x>" << item.x << "</x><y>" << item.y
            << "</y><width>" << item.width << "</width><height>" << item.height << "</height>";
        if (item.kind == Kind::Key) {
            out << "<key>" << item.key << "</key>";
        }
        out << "</button>\n";
    }
    out << "    </buttons>\n"
        << "  </BitmapPlastics>\n";
    // Without this flag the element is left out altogether, not written as false.
    if (p.seeThroughLcd) {
        out << "  <FilteredLcd><transparent-background>true</transparent-background></FilteredLcd>\n";
    }
    out << "</tarnel-configuration>\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fail("make_skin_art", "usage: make_skin_art FONT_GRID OUTPUT_FOLDER");
    }
    const Font font = readFont(argv[1]);
    const std::filesystem::path root = argv[2];
    for (const Profile& p : profiles()) {
        // Laid out once per profile and shared by the three pictures and the settings, which is
        // what keeps them in agreement.
        const std::vector<Item> items = layout(p);
        const std::filesystem::path pictures = root / "res" / "skin" / p.name;
        const std::filesystem::path settings = root / "etc" / "profile" / "handheld";
        // Folders that exist already are accepted, so the program can run again over its own
        // output.
        std::filesystem::create_directories(pictures);
        std::filesystem::create_directories(settings);
        draw(p, items, font, Look::Normal).save(pictures / "0-normal.png");
        draw(p, items, font, Look::Pressed).save(pictures / "1-pressed.png");
        draw(p, items, font, Look::Backlit).save(pictures / "2-backlit.png");
        writeSettings(p, items, settings / ("_" + std::string(p.name) + "-skin.conf"));
    }
    return 0;
}
