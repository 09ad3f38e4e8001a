// Themes, the two status icons and the hourglass of the colour LCD code:
// the theme records in NVRAM with their built-in defaults, and the three
// built-in overlays (Overlay.cpp) that show them over the frame buffer.
#include "LcdBuiltinData.h"
#include "LcdColour.h"
#include "LcdCommon.h"
#include "LcdShared.h"
#include "api/Exports.h"
#include "display/device/LcdThread.h"
#include "platform/ByteReader.h"

#include <algorithm>
#include <array>
#include <vector>

namespace colour_lcd {

namespace {

// Keeps the hourglass and status-icon pictures in NVRAM, one header record and one data record a
// frame, and puts them on screen through the overlay records of Overlay.cpp. A new picture is
// checked and copied by LcdSetThemeImage, travels as message 0x1206 and is stored and redrawn by
// SetThemeImageSync. ThemeGetImage reads it back or falls to the built-in picture. For the icons,
// iconBits choose a theme id for each of two slots and LcdPasteIcons redraws a slot when its id
// differs from shownIds. For the hourglass, HourglassRequests decides the transitions and the Sync
// functions draw them. InitThemes belongs after InitOverlayLists, which wipes the hourglass
// record.
const char* const kSource = "common/firmware/lcd/lcd_colour";

constexpr std::uint32_t kRecordType = 0;
constexpr std::uint32_t kHourglassTheme = 0;
// A command rather than a theme: its slot in kRecords is empty, so nothing can be stored under it.
constexpr std::uint32_t kResetAllThemes = 7;
// Marks an empty slot in shownIds. It is refused as a theme id by SetThemeImageSync, so it cannot
// collide with a real picture.
constexpr std::uint32_t kNoIcon = 8;
constexpr std::uint16_t kHeaderVersion = 1;
// Four 16-bit words (version, width, height, frames) and one 32-bit transparent colour: 4 * 2 + 4
// = 12 bytes.
constexpr std::size_t kHeaderSize = 12;
constexpr int kMaxFrames = 16;
constexpr int kIconMaxWidth = 50;
constexpr int kIconMaxHeight = 30;
constexpr int kHourglassMax = 50;
// A transparent value above 0xFFFF means no colour is transparent, because an RGB565 pixel can
// never equal it. The code tests with <= 0xFFFF, not against this constant.
constexpr std::uint32_t kNoTransparency = 0xFFFF0000;

// The NVRAM records of a theme id (0 for ids without records).
struct ThemeRecords {
    // For the hourglass this is the first of 16 consecutive ids, 0x6001 to 0x6010. The next id,
    // 0x6011, belongs to theme 2, so a frame number above 15 would hit another theme's record.
    std::uint16_t data;
    // 0 marks an id without records; hasRecords tests this field.
    std::uint16_t header;
};
// Indexed by theme id; ids 7 and 8 hold zeros.
constexpr std::array<ThemeRecords, 11> kRecords = {{{0x6001, 0x6019},
                                                    {0x6016, 0x601A},
                                                    {0x6011, 0x601C},
                                                    {0x6012, 0x601D},
                                                    {0x6013, 0x601E},
                                                    {0x6014, 0x601F},
                                                    {0x6015, 0x6020},
                                                    {0, 0},
                                                    {0, 0},
                                                    {0x6018, 0x601B},
                                                    {0x6021, 0x6022}}};

// The bound is tested before the index, so this must come before any other use of kRecords[id]
// with an id from outside.
bool hasRecords(std::uint32_t id) {
    return id < kRecords.size() && kRecords[id].header != 0;
}

// Needs an id that hasRecords accepts. The frame counts for the hourglass alone: theme 0 frame 3
// gives 0x6004, while theme 2 gives 0x6011 for any frame.
std::uint16_t dataRecord(std::uint32_t id, std::uint16_t frame) {
    return static_cast<std::uint16_t>(kRecords[id].data + (id == kHourglassTheme ? frame : 0));
}

// The largest picture and frame count a theme id may have.
int maxWidth(std::uint32_t id) {
    return id == kHourglassTheme ? kHourglassMax : kIconMaxWidth;
}
int maxHeight(std::uint32_t id) {
    return id == kHourglassTheme ? kHourglassMax : kIconMaxHeight;
}
// Also the cap on how many data records ThemeResetImage deletes.
int maxFrames(std::uint32_t id) {
    return id == kHourglassTheme ? kMaxFrames : 1;
}

// The stored header decoded; transparent keeps its full 32 bits so that "no transparency" survives
// the round trip.
struct Header {
    bool complete; // 12 bytes long
    std::uint16_t version;
    std::uint16_t width;
    std::uint16_t height;
    std::uint16_t frames;
    std::uint32_t transparent;
};

// Reads the stored header of a theme; nothing when there is none or it is
// not 12 bytes long.
std::optional<Header> readHeader(std::uint32_t id) {
    std::uint8_t bytes[kHeaderSize] = {};
    // A length of 0 counts as no header. The reader below is given at most the size of the buffer,
    // whatever length is reported.
    const std::uint16_t length = NvGetRecordCopy(kRecordType, kRecords[id].header, bytes, sizeof bytes);
    if (length == 0) {
        return std::nullopt;
    }
    tarnel::platform::ByteReader reader(bytes, std::min<std::size_t>(length, sizeof bytes));
    Header header{};
    header.version = reader.u16().value_or(0);
    header.width = reader.u16().value_or(0);
    header.height = reader.u16().value_or(0);
    header.frames = reader.u16().value_or(0);
    header.transparent = reader.u32().value_or(0);
    // A header of another length is still returned, with complete false: headerFits then rejects
    // it for drawing, but ThemeResetImage can still delete the theme by it.
    header.complete = reader.ok() && length == kHeaderSize;
    return header;
}

// Bounds what a stored header can ask for: at most 50 * 50 * 2 = 5000 bytes a frame for the
// hourglass and 50 * 30 * 2 = 3000 for an icon, and never an empty picture.
bool headerFits(std::uint32_t id, const Header& header) {
    return header.complete && header.width != 0 && header.height != 0 && header.width <= maxWidth(id) &&
           header.height <= maxHeight(id) && header.frames != 0 && header.frames <= kMaxFrames;
}

// --- Status icons ---

std::uint8_t iconBits = 0;
int iconsEnabled = 1;
// The theme id each slot shows now. It records the id and not the picture, so a changed picture
// under the same id goes unnoticed unless the slot is emptied first.
std::uint32_t shownIds[2] = {kNoIcon, kNoIcon};

// --- Hourglass ---

lcd_shared::HourglassRequests hourglass;
int frameIndex = 0;
// Kept at 1 or more by takeHourglassFrame, as the tick takes the frame index modulo this count.
std::uint16_t frameCount = kDefaultHourglassFrames;
// While the hourglass is taken off for a redraw it keeps its state but is
// not composed.
bool hourglassLifted = false;

// Gives the hourglass record the picture of frame `frame`, centred; false
// when the theme has no such frame.
bool takeHourglassFrame(int frame) {
    const std::uint16_t* image = nullptr;
    std::uint16_t w = 0, h = 0, frames = 0;
    std::uint32_t transparent = 0;
    // On failure the record is left untouched, so the picture shown before stays valid.
    if (ThemeGetImage(kHourglassTheme, static_cast<std::uint16_t>(frame), &image, &w, &h, &transparent, &frames) ==
        0) {
        return false;
    }
    OverlayRecord& record = hourglassRecord();
    // The record holds a pointer to the theme's pixels, not a copy. The const is dropped just to
    // fit the field's type; composing only reads through it.
    record.image = const_cast<std::uint16_t*>(image);
    record.width = w;
    record.height = h;
    record.hasTransparency = transparent <= 0xFFFF ? 1 : 0;
    record.transparentColour = static_cast<std::uint16_t>(transparent <= 0xFFFF ? transparent : 0);
    // On a screen 240 wide a picture 50 wide starts at (240 - 50) / 2 = 95. A picture larger than
    // the screen starts at 0, where a negative value would wrap in the unsigned field.
    record.x = static_cast<std::uint16_t>(std::max(0, (screenWidth() - w) / 2));
    record.y = static_cast<std::uint16_t>(std::max(0, (screenHeight() - h) / 2));
    frameCount = std::max<std::uint16_t>(frames, 1);
    return true;
}

// Starts again at frame 0. The record gets its size and place before it is inserted, because
// OvInsertOrdered sorts by y and counts the rows it covers.
void showHourglass() {
    frameIndex = 0;
    if (!takeHourglassFrame(0)) {
        return;
    }
    OvInsertOrdered(&hourglassRecord());
    DrawOverlayOnScreen(&hourglassRecord());
}

// The caller must first make hourglassVisible() false, by a state change or hourglassLifted;
// otherwise ApplyOverlayToBuf would compose the hourglass again while its place is repainted. The
// record keeps its rectangle, which tells what to repaint.
void eraseHourglass() {
    OvRemoveOrdered(&hourglassRecord());
    DrawOverlayOnScreen(&hourglassRecord());
}

void logIconParams(std::uint32_t id, const void* pixels, int width, int height) {
    ::LogPrint(1, kSource, 1609, "Invalid params LcdSetThemeImage: id %d image 0x%x, width %d, height %d",
               static_cast<int>(id), static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pixels)), width, height);
}

void logHourglassParams(const void* pixels, int width, int height, int frames) {
    ::LogPrint(1, kSource, 1600, "Invalid params LcdSetThemeImage: id %d image 0x%x, width %d, height %d, frames %d",
               0, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(pixels)), width, height, frames);
}

// The size checks of LcdSetThemeImage, with its warnings.
bool sizesValid(std::uint32_t id, const void* pixels, int width, int height, int frames) {
    // Icons have a single frame, so their frame count is not looked at. Id 7 also takes this
    // branch when LcdSetThemeImage asks, but is checked as the hourglass when served.
    if (id != kHourglassTheme) {
        if (width > kIconMaxWidth || height > kIconMaxHeight || width == 0 || height == 0 || pixels == nullptr) {
            logIconParams(id, pixels, width, height);
            return false;
        }
        return true;
    }
    if (frames > kMaxFrames || width > kHourglassMax || height > kHourglassMax || width == 0 || height == 0 ||
        pixels == nullptr) {
        logHourglassParams(pixels, width, height, frames);
        return false;
    }
    return true;
}

} // namespace

// --- Theme records ---

std::uint32_t ThemeGetDefaultImage(std::uint32_t id, std::uint16_t frame, const std::uint16_t** image,
                                   std::uint16_t* width, std::uint16_t* height, std::uint32_t* transparent,
                                   std::uint16_t* frames) {
    if (id == kHourglassTheme) {
        // The one failing case: a frame past the built-in ones. takeHourglassFrame then keeps the
        // old picture.
        if (frame >= kDefaultHourglassFrames) {
            ::LogPrint(1, kSource, 446, "ThemeGetDefaultImage: request for invalid hourglass frame.");
            return 0;
        }
        *image = lcdDefaultHourglassFrames + std::size_t(frame) * kDefaultHourglassSide * kDefaultHourglassSide;
        *width = kDefaultHourglassSide;
        *height = kDefaultHourglassSide;
        *transparent = 0xFFFF;
        *frames = kDefaultHourglassFrames;
        return 1;
    }
    // Maps a theme id to its built-in icon, for example id 9 to icon 6. -1 stands for ids without
    // one.
    static constexpr std::array<int, 11> kDefaultIndex = {-1, 0, 1, 2, 3, 4, 5, -1, -1, 6, 7};
    const int index = id < kDefaultIndex.size() ? kDefaultIndex[id] : -1;
    *image = index < 0 ? nullptr : lcdDefaultThemeIcons[index];
    *width = kDefaultIconWidth;
    *height = kDefaultIconHeight;
    *transparent = 0;
    *frames = 1;
    // Succeeds even for an id without a built-in icon, with a null image, so callers must test the
    // image as well as the result.
    return 1;
}

std::uint32_t ThemeGetImage(std::uint32_t id, std::uint16_t frame, const std::uint16_t** image,
                            std::uint16_t* width, std::uint16_t* height, std::uint32_t* transparent,
                            std::uint16_t* frames) {
    if (!hasRecords(id)) {
        return ThemeGetDefaultImage(id, frame, image, width, height, transparent, frames);
    }
    const std::optional<Header> header = readHeader(id);
    if (!header) {
        return ThemeGetDefaultImage(id, frame, image, width, height, transparent, frames);
    }
    // The version is believed only in a complete header; a cut-short one goes on to headerFits and
    // gets the built-in picture without anything being deleted.
    if (header->complete && header->version > kHeaderVersion) {
        ::LogPrint(1, kSource, 492, "ThemeGetImage: themed icon record version is unrecognized, deleting.");
        NvDeleteRecord(kRecordType, kRecords[id].header);
        NvDeleteRecord(kRecordType, dataRecord(id, 0));
        return ThemeGetDefaultImage(id, frame, image, width, height, transparent, frames);
    }
    void* data = nullptr;
    if (!headerFits(id, *header)) {
        // Fetched for its length alone, which the warning prints; the pixels are not used.
        const std::uint16_t length = NvGetRecordPtr(kRecordType, dataRecord(id, frame), &data);
        ::LogPrint(1, kSource, 514, "ThemeGetImage: invalid icon data, got len %d.", length);
        ::LogPrint(1, kSource, 515, "Returning default image");
        return ThemeGetDefaultImage(id, frame, image, width, height, transparent, frames);
    }
    // Answers 0 instead of a built-in frame, so that a stored animation is not mixed with built-in
    // pictures.
    if (frame >= header->frames) {
        ::LogPrint(1, kSource, 499, "ThemeGetImage: requesting a non-existant frame.");
        return 0;
    }
    const std::uint16_t length = NvGetRecordPtr(kRecordType, dataRecord(id, frame), &data);
    // The data must match the header to the byte: 50 x 30 pixels need exactly 3000. A shorter
    // record would be read past its end when composed.
    if (data == nullptr || std::size_t{length} != std::size_t{header->width} * header->height * 2) {
        ::LogPrint(1, kSource, 514, "ThemeGetImage: invalid icon data, got len %d.", length);
        ::LogPrint(1, kSource, 515, "Returning default image");
        return ThemeGetDefaultImage(id, frame, image, width, height, transparent, frames);
    }
    *image = static_cast<const std::uint16_t*>(data);
    *width = header->width;
    *height = header->height;
    *transparent = header->transparent;
    *frames = header->frames;
    return 1;
}

// Writes one frame. Frame 0 also carries the header, so a theme of several frames must be stored
// with frame 0 last; until then ThemeGetImage finds no header and uses the built-in picture. Sizes
// are not checked here; the caller has done it with sizesValid.
std::uint32_t ThemeSetImage(std::uint32_t id, std::uint16_t frame, const std::uint16_t* pixels, std::uint16_t width,
                            std::uint16_t height, std::uint32_t transparent, std::uint16_t frames) {
    if (!hasRecords(id)) {
        return 0;
    }
    // The old header goes before the pixels change, so a failure in between never leaves an old
    // header describing new data.
    if (frame == 0 && NvDeleteRecord(kRecordType, kRecords[id].header) != 0) {
        ::LogPrint(1, kSource, 383, "ThemeSetImage: failed to delete header record.");
        return 0;
    }
    // The byte count fits 16 bits thanks to the size limits: 5000 at most.
    if (NvUpdateRecord(kRecordType, dataRecord(id, frame), const_cast<std::uint16_t*>(pixels),
                       static_cast<std::uint16_t>(std::size_t{width} * height * 2)) != 0) {
        ::LogPrint(1, kSource, 390, "ThemeSetImage: failed to update data record.");
        return 0;
    }
    if (frame == 0) {
        std::uint8_t header[kHeaderSize];
        const std::uint16_t words[4] = {kHeaderVersion, width, height, frames};
        // Low byte first whatever the processor's order: a width of 50 is stored as 0x32, 0x00.
        for (int i = 0; i < 4; ++i) {
            header[2 * i] = static_cast<std::uint8_t>(words[i]);
            header[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
        }
        // Bytes 8 to 11, also low byte first: 0xFFFF0000 is stored as 00 00 FF FF.
        for (int i = 0; i < 4; ++i) {
            header[8 + i] = static_cast<std::uint8_t>(transparent >> (8 * i));
        }
        if (NvUpdateRecord(kRecordType, kRecords[id].header, header, sizeof header) != 0) {
            ::LogPrint(1, kSource, 402, "ThemeSetImage: failed to update header record.");
            return 0;
        }
    }
    return 1;
}

void ThemeResetImage(std::uint32_t id) {
    if (!hasRecords(id)) {
        return;
    }
    // Read before anything is deleted, since the header alone tells how many data records there
    // are.
    const std::optional<Header> header = readHeader(id);
    if (!header) {
        return;
    }
    // With the header gone first, the theme falls back to its built-in picture even if deleting a
    // data record fails below.
    if (NvDeleteRecord(kRecordType, kRecords[id].header) != 0) {
        ::LogPrint(1, kSource, 428, "ThemeResetImage: failed to delete header record.");
        return;
    }
    // The stored count is outside input: never more data records than the
    // id can have, so other themes' records stay.
    const int count = std::min<int>(header->frames, maxFrames(id));
    for (int frame = 0; frame < count; ++frame) {
        if (NvDeleteRecord(kRecordType, dataRecord(id, static_cast<std::uint16_t>(frame))) != 0) {
            ::LogPrint(1, kSource, 434, "ThemeResetImage: failed to delete data record.");
            return;
        }
    }
}

std::uint32_t LcdSetThemeImage(std::uint32_t id, const void* pixels, std::uint16_t width, std::uint16_t height,
                               std::uint32_t transparent, std::uint16_t frames) {
    if (!sizesValid(id, pixels, width, height, frames)) {
        return 0;
    }
    // Id 7 goes on to store the hourglass: its frames travel too (never
    // more than the hourglass may have; more are refused when served).
    const bool hourglassFrames = id == kHourglassTheme || id == kResetAllThemes;
    // Computed in size_t. 16 hourglass frames of 50 x 50 come to 40000 pixels.
    const std::size_t count =
        std::size_t{width} * height * (hourglassFrames ? std::min<std::size_t>(frames, kMaxFrames) : 1);
    const auto* from = static_cast<const std::uint16_t*>(pixels);
    // The pixels are copied because the message is served later, when the caller may have reused
    // its buffer; the message carries a token for the copy.
    const std::uint32_t token = tarnel::keepThemeImage(std::vector<std::uint16_t>(from, from + count));
    const bool hasColour = transparent <= 0xFFFF;
    // Two halves share a word: 2 frames with transparent colour 0xF81F travel as 0x0002F81F.
    // Colour 0 is a valid transparent colour, so a separate flag in the low half of the height
    // word says whether there is one. The result 1 means posted, not yet stored.
    postDisplayMessage(0x1206, id, (std::uint32_t{frames} << 16) | (hasColour ? transparent : 0), token, width,
                       (std::uint32_t{height} << 16) | (hasColour ? 1 : 0));
    return 1;
}

// Sends no picture; SetThemeImageSync takes a null picture as a request to go back to the built-in
// one.
void LcdSetDefaultThemeImage(std::uint32_t id) {
    postDisplayMessage(0x1206, id, 0, 0, 0, 0);
}

void SetThemeImageSync(std::uint32_t id, const void* pixels, std::uint16_t width, std::uint32_t heightAndFlag,
                       std::uint32_t framesAndColour) {
    const auto height = static_cast<std::uint16_t>(heightAndFlag >> 16);
    const auto frames = static_cast<std::uint16_t>(framesAndColour >> 16);
    // Undoes the packing of LcdSetThemeImage: the flag, not the colour's value, decides whether
    // there is transparency.
    const std::uint32_t transparent = (heightAndFlag & 0xFFFF) != 0 ? (framesAndColour & 0xFFFF) : kNoTransparency;
    if (id == kNoIcon || id > 10) {
        ::LogPrint(1, kSource, 1723, "SetThemeImageSync: Invalid icon id.");
        return;
    }
    // A null picture skips the size checks, as its sizes are not used.
    if (pixels != nullptr && !sizesValid(id == kResetAllThemes ? kHourglassTheme : id, pixels, width, height, frames)) {
        return;
    }
    const auto* image = static_cast<const std::uint16_t*>(pixels);
    if (id != kHourglassTheme) {
        // Both icons are taken down while the records change: their overlay records point at the
        // old pixels, and LcdPasteIcons would see no change of id. Pasting again with the saved
        // bits fetches the new picture.
        const std::uint8_t bits = iconBits;
        iconBits = 0;
        LcdPasteIcons();
        if (id == kResetAllThemes) {
            // Every id with records, the hourglass included; for id 7 the code then goes on to the
            // hourglass part below.
            for (std::uint32_t each : {0u, 1u, 9u, 2u, 3u, 4u, 5u, 6u, 10u}) {
                ThemeResetImage(each);
            }
        } else if (image == nullptr) {
            ThemeResetImage(id);
        } else {
            ThemeSetImage(id, 0, image, width, height, transparent, 1);
        }
        iconBits = bits;
        LcdPasteIcons();
        if (id != kResetAllThemes) {
            return;
        }
    }
    // Clears all old frames first: replacing 16 frames by 4 would otherwise leave 12 data records
    // that no header mentions.
    ThemeResetImage(kHourglassTheme);
    if (image != nullptr) {
        // Downwards, so that frame 0 with the header is written last. Frames lie one after
        // another: frame 2 of a 20 x 20 picture starts at pixel 800.
        for (int n = frames - 1; n >= 0; --n) {
            ThemeSetImage(kHourglassTheme, static_cast<std::uint16_t>(n), image + std::size_t(n) * width * height,
                          width, height, transparent, frames);
        }
    }
    if (hourglassVisible()) {
        // Makes hourglassVisible() false for the erase without touching the request count or
        // state. The old rectangle is repainted because the new picture may be smaller;
        // showHourglass then starts the new one at frame 0.
        hourglassLifted = true;
        eraseHourglass();
        hourglassLifted = false;
        showHourglass();
    }
}

// --- Status icons ---

std::uint32_t firstIconTheme(std::uint8_t bits) {
    const bool b0 = bits & 0x01;
    const bool b2 = bits & 0x04;
    if (bits & 0x02) {
        return 9;
    }
    if (b0 && b2) {
        return 3;
    }
    if (b0) {
        return 2;
    }
    if (b2) {
        return 1;
    }
    return kNoIcon;
}

// Tried in the order bit 6, bit 5, bits 3 and 4, bit 7; the first match wins, so 0x60 gives 4.
std::uint32_t secondIconTheme(std::uint8_t bits) {
    if (bits & 0x40) {
        return 4;
    }
    if (bits & 0x20) {
        return 5;
    }
    const bool b3 = bits & 0x08;
    const bool b4 = bits & 0x10;
    // Exactly one of the two bits must be set. With both set they cancel out and bit 7 decides:
    // 0x18 gives no icon, 0x98 gives 10.
    if (b4 != b3) {
        return 6;
    }
    if (bits & 0x80) {
        return 10;
    }
    return kNoIcon;
}

std::uint32_t shownIconTheme(int index) {
    return shownIds[index == 0 ? 0 : 1];
}

// Changes the bit but draws nothing; the icon follows at the next LcdPasteIcons.
void LcdSetIcon(std::uint8_t bit, std::uint32_t on) {
    lcd_shared::setIconBit(iconBits, bit, on);
}

// Redraws on the calling thread, unlike LcdPasteIconsDoSync, which posts the work.
void LcdIconsEnabled(std::uint32_t enabled) {
    iconsEnabled = enabled != 0 ? 1 : 0;
    LcdPasteIcons();
}

void LcdPasteIcons() {
    for (int index = 0; index < 2; ++index) {
        std::uint32_t wanted = kNoIcon;
        // Disabled icons count as "no icon wanted", so the code below takes them down while
        // iconBits keep their values for later.
        if (iconsEnabled) {
            wanted = index == 0 ? firstIconTheme(iconBits) : secondIconTheme(iconBits);
        }
        if (wanted == shownIds[index]) {
            continue;
        }
        OverlayRecord& record = statusIconRecord(index);
        if (shownIds[index] != kNoIcon) {
            // The order matters: a null image stops ApplyOverlayToBuf from composing the icon,
            // while the size must stay until the row counts are lowered and the old rectangle is
            // repainted. It is cleared after that.
            record.image = nullptr;
            OvRemoveOrdered(&record);
            DrawOverlayOnScreen(&record);
            record.width = 0;
            record.height = 0;
        }
        if (wanted != kNoIcon) {
            const std::uint16_t* image = nullptr;
            std::uint16_t w = 0, h = 0, frames = 0;
            std::uint32_t transparent = 0;
            if (ThemeGetImage(wanted, 0, &image, &w, &h, &transparent, &frames) != 0 && image != nullptr) {
                record.image = const_cast<std::uint16_t*>(image);
                record.width = w;
                record.height = h;
                record.hasTransparency = transparent <= 0xFFFF ? 1 : 0;
                record.transparentColour = static_cast<std::uint16_t>(transparent <= 0xFFFF ? transparent : 0);
                // Flush with the right edge: on a screen 240 wide an icon 20 wide starts at 220.
                record.x = static_cast<std::uint16_t>(std::max(0, screenWidth() - w));
                record.y = 0;
                OvInsertOrdered(&record);
                DrawOverlayOnScreen(&record);
            }
        }
        // Recorded even when no picture was found, so the lookup is not repeated until the wanted
        // id changes.
        shownIds[index] = wanted;
    }
}

void LcdPasteIconsDoSync() {
    postDisplayMessage(0x1209, 0, 0, 0, 0, 0);
}

// --- Hourglass ---

bool hourglassVisible() {
    // ApplyOverlayToBuf asks this for every row it composes, so it must turn false before an
    // erase.
    return !hourglassLifted && hourglass.visible();
}

int hourglassFrame() {
    return frameIndex;
}

void InitThemes() {
    iconBits = 0;
    iconsEnabled = 1;
    shownIds[0] = shownIds[1] = kNoIcon;
    // Drops all outstanding requests, so a fresh start begins idle and enabled.
    hourglass = lcd_shared::HourglassRequests{};
    hourglassLifted = false;
    frameIndex = 0;
    frameCount = kDefaultHourglassFrames;
    OverlayRecord& record = hourglassRecord();
    record.width = kDefaultHourglassSide;
    record.height = kDefaultHourglassSide;
    record.x = static_cast<std::uint16_t>(std::max(0, (screenWidth() - kDefaultHourglassSide) / 2));
    record.y = static_cast<std::uint16_t>(std::max(0, (screenHeight() - kDefaultHourglassSide) / 2));
    record.transparentColour = 0xFFFF;
    record.hasTransparency = 1;
    // Nothing is composed until takeHourglassFrame has supplied a picture.
    record.image = nullptr;
}

void LcdDisplayHourglass(std::uint32_t on) {
    if (runsHere()) {
        LcdDisplayHourglassSync(on);
    } else {
        postDisplayMessage(0x1204, on, 0, 0, 0, 0);
    }
}

void LcdEnableHourglass(std::uint32_t on) {
    if (runsHere()) {
        LcdEnableHourglassSync(on);
    } else {
        postDisplayMessage(0x1205, on, 0, 0, 0, 0);
    }
}

// The timer starts only when an idle hourglass is shown. A nested request, or one that revives a
// finishing hourglass, answers 0 as the timer is already running; a request while disabled is
// counted but not shown.
std::uint32_t LcdDisplayHourglassSync(std::uint32_t on) {
    if (!on) {
        hourglass.displayOff();
        return 0;
    }
    if (!hourglass.displayOn()) {
        return 0;
    }
    showHourglass();
    return 1;
}

std::uint32_t LcdEnableHourglassSync(std::uint32_t on) {
    if (on) {
        // Answers 0 when it was not disabled or when no request is outstanding.
        if (!hourglass.enableOn()) {
            return 0;
        }
        OvInsertOrdered(&hourglassRecord());
        DrawOverlayOnScreen(&hourglassRecord());
        return 1;
    }
    // enableOff has already changed the state, so the erase does not compose the hourglass again.
    // The requests stay counted, and enabling later can bring it back.
    if (hourglass.enableOff()) {
        eraseHourglass();
    } else {
        OvRemoveOrdered(&hourglassRecord());
    }
    return 0;
}

// Each tick while showing shows the next frame.
std::uint32_t LcdHourglassTickSync() {
    switch (hourglass.tick()) {
    case lcd_shared::HourglassRequests::Tick::Showing:
        // Wraps after the last frame: with 4 frames, 3 is followed by 0.
        frameIndex = (frameIndex + 1) % std::max<int>(frameCount, 1);
        if (takeHourglassFrame(frameIndex)) {
            DrawOverlayOnScreen(&hourglassRecord());
        }
        return 1;
    case lcd_shared::HourglassRequests::Tick::Finishing:
        // The frame stands still, but the timer must go on for the tick that answers Gone.
        return 1;
    case lcd_shared::HourglassRequests::Tick::Gone:
        // tick() has already gone back to idle, which eraseHourglass relies on.
        eraseHourglass();
        return 0;
    default:
        return 0;
    }
}

} // namespace colour_lcd
