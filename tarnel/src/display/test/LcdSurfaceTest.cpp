// The LCD surface: its geometry, the filter chain and its size
// announcements, the zoom filter and FilteredLcd's picture, blanking and
// snapshots, and the pixel forms the picture travels in.
#include "LcdTestSupport.h"

#include "display/LcdPixels.h"
#include "kernel/ProcessorLock.h"
#include "kernel/ProcessorScope.h"
#include "util/test/RecordingServices.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <wx/image.h>

namespace tarnel::testing {
namespace {

// The tests feed small hand-made rectangles to FilteredLcd, to single filters and to the pixel
// converters, and compare what comes out with bytes worked out by hand. For the chain tests an
// option set builds the LCD or scaler, a RecordingFilter is hung on the end with setNext, and
// whatever that linking sent is dropped before the rectangle under test goes in. Results are read
// at two places: the end filter shows what the chain passed on, and a snapshot shows the picture
// the LCD keeps at its own size. Size announcements go through the fixture, which drains the
// events before handing them over.
const std::string kWarningStart = "The LCD resolution has been adjusted to ";

// The result is compared as a whole with the dialogue's text, so every word and space here has to
// match the message of the LCD code.
std::string adjustedText(const std::string& resolution) {
    return kWarningStart + resolution +
           " because it either exceeded the maximum resolution of 1000x1000 or was less than the minimum "
           "resolution of 120x100.";
}

// Fixture that listens to size changes for the length of one test. The slot is connected before
// the test body runs, so announcements made while a test builds its LCD or filters are collected
// too; a test that wants only later ones calls drainAnnouncements first and ignores the result.
class LcdSurface : public RecordingServicesFixture {
protected:
    LcdSurface() {
        Lcd::InterfaceInfoType::instance().setRequired(true);
        announcements_ = LcdDisplaySizeChangedEvent::connect(
            [this](const LcdDisplaySizeChangedEvent& e) {
                announced_.push_back({e.oldWidth, e.oldHeight, e.newWidth, e.newHeight});
            },
            10);
    }

    // Size announcements delivered since the last call, as (old w, old h,
    // new w, new h). Without an event thread they are delivered at once.
    std::vector<std::array<int, 4>> drainAnnouncements() {
        // Pending events have to be delivered before the list is taken, or a queued announcement
        // would turn up in the next call's result.
        events.drain();
        // The exchange leaves the list empty, so two calls never return the same announcement.
        return std::exchange(announced_, {});
    }

private:
    std::vector<std::array<int, 4>> announced_;
    // Declared after announced_ and therefore destroyed before it: the slot is disconnected while
    // the vector it writes to still exists.
    boost::signals2::scoped_connection announcements_;
};

// One requested geometry with what the LCD has to make of it. The expected size is in LCD pixels;
// the physical size is that size times the multipliers, kept to 16 bits.
struct GeometryCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores, as gtest demands.
    const char* name;
    int width, height, widthMultiplier, heightMultiplier;
    int expectedWidth, expectedHeight, physicalWidth, physicalHeight;
    const char* warning; // the new resolution named, or empty for none
};

// WithParamInterface adds the parameter alone, because the fixture already brings the gtest base
// class.
class LcdGeometry : public LcdSurface, public ::testing::WithParamInterface<GeometryCase> {};

// Limits and rounding are told apart by the warning: a size out of range is corrected with one
// dialogue, while a width that is merely not a multiple of 4 is rounded up in silence.
TEST_P(LcdGeometry, ClampsRoundsAndWarns) {
    const GeometryCase& c = GetParam();
    FilteredLcd lcd(*filteredLcdOptions(c.width, c.height, 0, {}, c.widthMultiplier, c.heightMultiplier));
    EXPECT_EQ(lcd.width, c.expectedWidth);
    EXPECT_EQ(lcd.height, c.expectedHeight);
    EXPECT_EQ(lcd.physicalWidth, c.physicalWidth);
    EXPECT_EQ(lcd.physicalHeight, c.physicalHeight);
    EXPECT_EQ(lcd.screenWidth(), c.expectedWidth);
    auto dialogues = shell.dialogues();
    // The string is built so that the characters are tested; comparing the bare pointers would not
    // do that.
    if (std::string(c.warning).empty()) {
        EXPECT_TRUE(dialogues.empty());
        // Without a warning the session must go on, so no shutdown code may have been recorded
        // either.
        EXPECT_TRUE(shell.shutdownCodes().empty());
        return;
    }
    // An assertion that ends the test, since the lines below read the first dialogue.
    ASSERT_EQ(dialogues.size(), 1u);
    EXPECT_EQ(dialogues[0].text, adjustedText(c.warning));
    EXPECT_EQ(dialogues[0].caption, "Warning");
    // The default answer, E&xit, ends the session with code 1.
    EXPECT_EQ(shell.shutdownCodes(), std::vector<int>{1});
}

// Width 121 becomes 124 and 998 becomes 1000, but height 101 stays, as only the width is rounded.
// When both sides are out of range, 50x2000 gives one warning naming 120x1000. A multiplier of 0
// leaves the LCD at 160x160 and makes the physical size 0. In the last case 1000 * 70 = 70000 does
// not fit 16 bits and leaves 70000 - 65536 = 4464, while 100 * 3 = 300 fits.
INSTANTIATE_TEST_SUITE_P(
    Cases, LcdGeometry,
    ::testing::Values(GeometryCase{"Width119", 119, 160, 1, 1, 120, 160, 120, 160, "120x160"},
                      GeometryCase{"Width1001", 1001, 160, 1, 1, 1000, 160, 1000, 160, "1000x160"},
                      GeometryCase{"Width1000", 1000, 160, 1, 1, 1000, 160, 1000, 160, ""},
                      GeometryCase{"Width121RoundsSilently", 121, 160, 1, 1, 124, 160, 124, 160, ""},
                      GeometryCase{"Width998RoundsSilently", 998, 160, 1, 1, 1000, 160, 1000, 160, ""},
                      GeometryCase{"Height99", 160, 99, 1, 1, 160, 100, 160, 100, "160x100"},
                      GeometryCase{"Height1001", 160, 1001, 1, 1, 160, 1000, 160, 1000, "160x1000"},
                      GeometryCase{"Height101Kept", 160, 101, 1, 1, 160, 101, 160, 101, ""},
                      GeometryCase{"BothOutOfRangeOneWarning", 50, 2000, 1, 1, 120, 1000, 120, 1000, "120x1000"},
                      GeometryCase{"MultiplierZero", 160, 160, 0, 0, 160, 160, 0, 0, ""},
                      GeometryCase{"PhysicalKeptTo16Bits", 1000, 100, 70, 3, 1000, 100, 4464, 300, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LcdSurface, MissingOptionFailsConstruction) {
    auto set = filteredLcdOptions(160, 160);
    // Made directly and not by the helper, so it names the implementation but lacks the options
    // the helper supplies.
    OptionSet bare(&ImplementationInfoTemplate<FilteredLcd>::instance(), "FilteredLcd");
    // The braces matter: with parentheses the statement would declare a new variable called bare
    // instead of constructing an LCD from the set. Any type of exception passes.
    EXPECT_ANY_THROW(FilteredLcd{bare});
}

// --- The chain ---

class CountingFilter : public NullFilter {
public:
    // The counter belongs to the test and is held by reference, so it has to outlive the filter.
    explicit CountingFilter(int& deaths) : deaths_(deaths) {}
    ~CountingFilter() override { ++deaths_; }

private:
    int& deaths_;
};

// An unchanged size is not swallowed: the second call announces 160x120 to 160x120. The first one
// starts from 0x0, the size of a filter that was never set.
TEST_F(LcdSurface, ALoneFilterAnnouncesEverySize) {
    NullFilter filter;
    filter.setSize(160, 120);
    filter.setSize(160, 120);
    EXPECT_EQ(drainAnnouncements(),
              (std::vector<std::array<int, 4>>{{0, 0, 160, 120}, {160, 120, 160, 120}}));
    EXPECT_EQ(filter.width, 160);
    EXPECT_EQ(filter.outputHeight(), 120);
}

// Listeners learn the size that leaves the chain, not the one given to its head: 100x50 at zoom 2
// is announced as 200x100, and once only although two filters were resized.
TEST_F(LcdSurface, ResizingTheHeadAnnouncesTheEndsSize) {
    FastScaler scaler(*scalerOptions(2));
    // Linking hands the filter to the chain, which deletes it with its head. The raw pointer is
    // good for as long as the scaler lives and must not be deleted here.
    auto* end = new RecordingFilter;
    scaler.setNext(end);
    // Drops anything the linking itself announced, so that the check below sees setSize alone.
    drainAnnouncements();
    scaler.setSize(100, 50);
    EXPECT_EQ(drainAnnouncements(), (std::vector<std::array<int, 4>>{{0, 0, 200, 100}}));
    EXPECT_EQ(end->sizes.back(), std::make_pair(200, 100));
}

// A filter at the end can pass its output on without testing for null, because successor() then
// yields the shared null filter. last() does not count that stand-by and returns the filter
// itself.
TEST_F(LcdSurface, WithoutSuccessorOutputGoesToTheSharedNullFilter) {
    NullFilter filter;
    EXPECT_EQ(&filter.successor(), &sharedNullFilter());
    EXPECT_EQ(&filter.last(), &filter);
    std::uint8_t pixel[3] = {1, 2, 3};
    // The shared filter has to accept a rectangle and drop it; there is nothing to compare, the
    // call just has to return.
    sharedNullFilter().update(0, 0, 1, 1, pixel);
}

// Ownership runs along the links: each filter owns the one after it, so only the head may be
// deleted by hand.
TEST_F(LcdSurface, DeletingTheHeadDeletesTheLinkedChain) {
    int deaths = 0;
    auto* head = new CountingFilter(deaths);
    auto* middle = new CountingFilter(deaths);
    head->setNext(middle);
    middle->setNext(new CountingFilter(deaths));
    EXPECT_EQ(&head->last(), middle->next);
    delete head;
    // Head, middle and end each add one when destroyed.
    EXPECT_EQ(deaths, 3);
}

// --- The zoom filter ---

TEST_F(LcdSurface, ZoomTwoReplicatesPixelsAndRows) {
    FastScaler scaler(*scalerOptions(2));
    auto* end = new RecordingFilter;
    scaler.setNext(end);
    scaler.setSize(10, 10);
    const std::uint8_t pq[6] = {1, 2, 3, 4, 5, 6}; // P then Q
    scaler.update(1, 2, 2, 1, pq);
    ASSERT_EQ(end->updates.size(), 1u);
    const auto& u = end->updates[0];
    // Position and size are both scaled: (1, 2) with 2 x 1 pixels becomes (2, 4) with 4 x 2.
    EXPECT_EQ((std::array{u.x, u.y, u.width, u.height}), (std::array{2, 4, 4, 2}));
    // P P Q Q; the scaled rectangle consists of this row twice.
    const std::vector<std::uint8_t> row = {1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6};
    std::vector<std::uint8_t> expected = row;
    expected.insert(expected.end(), row.begin(), row.end());
    EXPECT_EQ(u.pixels, expected);
}

// Values below 1 count as 1 and values above 4 as 4. A zoom set to 9 therefore turns 20x10 into
// 80x40, and one pixel into a row 4 wide.
TEST_F(LcdSurface, ZoomIsLimitedToOneToFour) {
    struct Case {
        int set, effective;
    };
    for (Case c : {Case{1, 1}, Case{0, 1}, Case{-3, 1}, Case{9, 4}, Case{3, 3}}) {
        FastScaler scaler(*scalerOptions(c.set));
        auto* end = new RecordingFilter;
        scaler.setNext(end);
        scaler.setSize(20, 10);
        EXPECT_EQ(scaler.getZoom(), c.effective) << c.set;
        EXPECT_EQ(end->sizes.back(), std::make_pair(20 * c.effective, 10 * c.effective)) << c.set;
        const std::uint8_t pixel[3] = {7, 8, 9};
        scaler.update(0, 0, 1, 1, pixel);
        ASSERT_EQ(end->updates.size(), 1u);
        EXPECT_EQ(end->updates[0].width, c.effective);
        // At zoom 1 the pixel has to come through with its three bytes unchanged.
        if (c.effective == 1) {
            EXPECT_EQ(end->updates[0].pixels, std::vector<std::uint8_t>(pixel, pixel + 3));
        }
    }
}

// The log names the number as it was set, 9, while the chain works with the limited one, 4, which
// makes 30x20 into 120x80.
TEST_F(LcdSurface, ChangingTheZoomOptionLogsTheValueAsSetAndResizesTheChain) {
    auto options = scalerOptions(2);
    FastScaler scaler(*options);
    auto* end = new RecordingFilter;
    scaler.setNext(end);
    scaler.setSize(30, 20);
    events.drain();
    // Forgets the sizes from linking and from setSize, so that the counts below belong to the
    // option changes.
    end->sizes.clear();

    optionCast<int>(options->findOption("zoom")).assign(9);
    // The change is acted on when its event is delivered, so the log and the sizes are read after
    // draining.
    events.drain();
    EXPECT_EQ(log.count("Changing zoom to 9"), 1u);
    EXPECT_EQ(scaler.getZoom(), 4);
    EXPECT_EQ(end->sizes, (std::vector<std::pair<int, int>>{{120, 80}}));

    // The same effective zoom still remakes the rest of the chain.
    optionCast<int>(options->findOption("zoom")).assign(5);
    events.drain();
    EXPECT_EQ(log.count("Changing zoom to 5"), 1u);
    // 5 is limited to 4 just as 9 was, so the size stays 120x80, yet the end is told again.
    EXPECT_EQ(end->sizes.size(), 2u);
}

// --- FilteredLcd ---

std::vector<std::uint8_t> bgrRectangle(int w, int h, std::uint8_t seed) {
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 3);
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        // Starts at the seed and steps by 7, wrapping at 256: seed 9 gives 9, 16, 23. Neighbouring
        // bytes differ, so a rectangle copied with shifted or swapped channels does not compare
        // equal.
        pixels[k] = static_cast<std::uint8_t>(seed + k * 7);
    }
    return pixels;
}

// The RGB bytes of a snapshot's pixel.
std::array<int, 3> rgbAt(const wxImage& image, int x, int y) {
    return {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)};
}

// With no filters configured there is no chain, and the kept picture is the only trace of an
// update. The pixel is the last one of the LCD; its bytes go in as blue, green, red and are read
// back as red, green, blue.
TEST_F(LcdSurface, WithoutFiltersUpdatesOnlyKeepThePicture) {
    FilteredLcd lcd(*filteredLcdOptions(160, 100));
    EXPECT_EQ(lcd.chainHead(), nullptr);
    const std::uint8_t bgr[3] = {10, 20, 30};
    lcd.update(159, 99, 1, 1, bgr);
    wxImage image;
    lcd.snapshot(image);
    ASSERT_EQ(image.GetSize(), wxSize(160, 100));
    EXPECT_EQ(rgbAt(image, 159, 99), (std::array{30, 20, 10}));
    EXPECT_EQ(rgbAt(image, 0, 0), (std::array{0, 0, 0}));
}

// 511 is 0x1FF, whose low byte is 255, and 0x180 leaves 0x80. That byte is used for all three
// channels.
TEST_F(LcdSurface, BlankColourIsTheLowByteAsAGreyLevel) {
    struct Case {
        int option, grey;
    };
    for (Case c : {Case{511, 255}, Case{0, 0}, Case{0x180, 0x80}}) {
        FilteredLcd lcd(*filteredLcdOptions(120, 100, c.option));
        const std::uint8_t bgr[3] = {1, 2, 3};
        // Puts a different colour in the picture first, so the check at (5, 5) proves that
        // blanking covers it.
        lcd.update(5, 5, 1, 1, bgr);
        lcd.setDisplayOn(false);
        wxImage image;
        lcd.snapshot(image);
        EXPECT_EQ(rgbAt(image, 5, 5), (std::array{c.grey, c.grey, c.grey})) << c.option;
        EXPECT_EQ(rgbAt(image, 119, 99), (std::array{c.grey, c.grey, c.grey})) << c.option;
    }
}

// Switching off sends one whole blank picture, and switching on sends the whole kept one. Between
// the two the LCD goes on storing updates without passing them on, so nothing drawn meanwhile is
// lost.
TEST_F(LcdSurface, UpdatesWhileOffAreKeptAndShownWhenSwitchedOn) {
    FilteredLcd lcd(*filteredLcdOptions(120, 100, 255, {1}));
    auto* end = new RecordingFilter;
    lcd.chainHead()->last().setNext(end);
    end->updates.clear(); // the refill that follows the new end's announcement
    lcd.setDisplayOn(false);
    ASSERT_EQ(end->updates.size(), 1u);
    EXPECT_EQ(end->updates[0].pixels, std::vector<std::uint8_t>(120 * 100 * 3, 255));

    const auto rect = bgrRectangle(4, 3, 9);
    lcd.update(10, 20, 4, 3, rect.data());
    EXPECT_EQ(end->updates.size(), 1u) << "nothing reaches the chain while off";

    // A size change while off keeps the screen blank.
    lcd.handle(LcdDisplaySizeChangedEvent(0, 0, 120, 100));
    ASSERT_EQ(end->updates.size(), 2u);
    EXPECT_EQ(end->updates[1].pixels, std::vector<std::uint8_t>(120 * 100 * 3, 255));

    lcd.setDisplayOn(true);
    ASSERT_EQ(end->updates.size(), 3u);
    const auto& whole = end->updates[2];
    EXPECT_EQ((std::array{whole.x, whole.y, whole.width, whole.height}), (std::array{0, 0, 120, 100}));
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4 * 3; ++j) {
            // Row 20 + i of a picture 120 pixels wide, column 10, three bytes a pixel: the first
            // byte compared is (20 * 120 + 10) * 3 = 7230. The rectangle's own rows are 4 * 3 = 12
            // bytes long.
            ASSERT_EQ(whole.pixels[((20 + i) * 120 + 10) * 3 + j], rect[i * 12 + j]);
        }
    }
    wxImage image;
    lcd.snapshot(image);
    // The rectangle holds blue first, so its bytes are expected in reverse order.
    EXPECT_EQ(rgbAt(image, 10, 20), (std::array<int, 3>{rect[2], rect[1], rect[0]}));

    // On, an update goes through the chain with the caller's rectangle.
    lcd.update(0, 0, 4, 3, rect.data());
    ASSERT_EQ(end->updates.size(), 4u);
    EXPECT_EQ(end->updates[3].pixels, rect);
}

TEST_F(LcdSurface, ZoomTwoInTheChainDoublesTheRectangle) {
    FilteredLcd lcd(*filteredLcdOptions(120, 100, 0, {2}));
    auto* end = new RecordingFilter;
    lcd.chainHead()->last().setNext(end);
    end->updates.clear(); // the refill that follows the new end's announcement
    // The new end was given its size when it was linked: 120x100 doubled.
    EXPECT_EQ(end->sizes.back(), std::make_pair(240, 200));
    const auto rect = bgrRectangle(2, 1, 1);
    lcd.update(1, 2, 2, 1, rect.data());
    ASSERT_EQ(end->updates.size(), 1u);
    EXPECT_EQ((std::array{end->updates[0].x, end->updates[0].y, end->updates[0].width, end->updates[0].height}),
              (std::array{2, 4, 4, 2}));
}

// A rectangle that sticks out is refused whole, not clipped: 119 + 2 passes the width of 120, and
// 99 + 2 passes the height of 100. An empty one at (120, 100) ends exactly on the edge, is
// accepted, and is the one update the end receives.
TEST_F(LcdSurface, AnUpdateOutsideTheLcdIsRefusedWithAWarning) {
    FilteredLcd lcd(*filteredLcdOptions(120, 100, 0, {1}));
    auto* end = new RecordingFilter;
    lcd.chainHead()->last().setNext(end);
    end->updates.clear(); // the refill that follows the new end's announcement
    const auto rect = bgrRectangle(2, 2, 1);
    lcd.update(119, 0, 2, 2, rect.data());
    lcd.update(0, 99, 2, 2, rect.data());
    lcd.update(120, 100, 0, 0, rect.data()); // empty, at the edge: kept
    EXPECT_EQ(end->updates.size(), 1u);
    std::size_t warnings = 0;
    for (const auto& entry : log.entries()) {
        // The condition adds 1 for each matching entry, so other messages in the log do not
        // disturb the count.
        warnings += entry.level == 1 && entry.text.find("outside the 120x100 LCD") != std::string::npos;
    }
    EXPECT_EQ(warnings, 2u);
}

TEST_F(LcdSurface, TextIsDrawnInTheBuiltInFaceAndShownByUpdate) {
    FilteredLcd lcd(*filteredLcdOptions(120, 100, 0, {1}));
    auto* end = new RecordingFilter;
    lcd.chainHead()->last().setNext(end);
    end->updates.clear(); // the refill that follows the new end's announcement
    lcd.putString(60, 50, "Hi", 1);
    // Drawing text changes the kept picture alone; the chain sees it with the next update() call.
    EXPECT_TRUE(end->updates.empty());
    lcd.update();
    ASSERT_EQ(end->updates.size(), 1u);
    wxImage image;
    lcd.snapshot(image);
    // The cell is opaque white with black ink, centred on x = 60; nothing
    // is drawn outside the cell's rows.
    int ink = 0, paper = 0;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 120; ++x) {
            auto rgb = rgbAt(image, x, y);
            // Two characters of 6 x 8 pixels make a cell 12 wide, which centred on 60 covers x 54
            // to 65 and y 50 to 57.
            bool inCell = y >= 50 && y < 58 && x >= 54 && x < 66;
            if (!inCell) {
                // The rest of the picture was never drawn and keeps the black it started with.
                ASSERT_EQ(rgb, (std::array{0, 0, 0})) << x << "," << y;
            } else if (rgb == std::array{0, 0, 0}) {
                ++ink;
            } else {
                ++paper;
            }
        }
    }
    // Ink and paper add up to the cell's 12 * 8 = 96 pixels. Asking for more than 10 of each rules
    // out a cell filled with one colour without fixing the shape of the letters.
    EXPECT_GT(ink, 10);
    EXPECT_GT(paper, 10);
    // Text past the edges is clipped, never written outside the picture.
    lcd.putString(-3, 97, "Wide text past every edge of the little screen", 0);
}

// --- Pixel forms ---

TEST(LcdPixelForms, EveryRgb565ValueWidensAsEachChannelFormulaSays) {
    std::vector<std::uint16_t> all(65536);
    for (std::size_t p = 0; p < all.size(); ++p) {
        all[p] = static_cast<std::uint16_t>(p);
    }
    // Whole groups of eight, and runs that start and end between them.
    std::vector<std::uint32_t> words(all.size());
    rgb565ToWords(all.data(), static_cast<int>(all.size()), words.data());
    std::vector<std::uint32_t> ragged(all.size());
    // The run lengths go 1, 2, 3 up to 19 and begin again, so runs start at 0, 1, 3, 6 and so on.
    // The start moves on by the old count before the count changes, which leaves no gaps, and
    // std::min cuts the last run at the end of the table.
    for (int start = 0, count = 1; start < 65536; start += count, count = count % 19 + 1) {
        rgb565ToWords(all.data() + start, std::min(count, 65536 - start), ragged.data() + start);
    }
    for (unsigned p = 0; p < 65536; ++p) {
        // Each channel is shifted to the top of its byte and its own highest bits fill the space
        // below. For 0x8410 the blue field is 0x10, giving 0x80 | 4 = 0x84; green gives 0x80 | 2 =
        // 0x82 and red 0x80 | 4 = 0x84, so the word is 0x848284.
        const unsigned blue = ((p & 0x1F) << 3) | ((p >> 2) & 7);
        const unsigned green = ((p >> 3) & 0xFC) | ((p >> 9) & 3);
        const unsigned red = ((p >> 8) & 0xF8) | (p >> 13);
        const std::uint32_t expected = blue | green << 8 | red << 16;
        ASSERT_EQ(words[p], expected) << std::hex << p;
        ASSERT_EQ(ragged[p], expected) << std::hex << p;
        ASSERT_EQ(rgb565ToWord(static_cast<std::uint16_t>(p)), expected) << std::hex << p;
    }
    EXPECT_EQ(words[0x001F], 0x0000FFu);
    EXPECT_EQ(words[0x07E0], 0x00FF00u);
    EXPECT_EQ(words[0x8410], 0x848284u);
}

TEST(LcdPixelForms, BytesBecomeWordsAndBackForRunsOfAnyLength) {
    for (int count = 0; count <= 17; ++count) {
        std::vector<std::uint8_t> bgr(std::size_t(count) * 3 + 4, 0xEE); // room a vector load may read
        for (int k = 0; k < count * 3; ++k) {
            bgr[std::size_t(k)] = static_cast<std::uint8_t>(k * 37 + 5);
        }
        // One word more than the run needs. It must keep its value, and for a count of 0 it is the
        // whole vector, which shows that an empty run writes nothing.
        std::vector<std::uint32_t> words(std::size_t(count) + 1, 0xDEADBEEF);
        bgrToWords(bgr.data(), count, words.data());
        for (int i = 0; i < count; ++i) {
            const std::uint8_t* b = bgr.data() + i * 3;
            // The first byte, blue, lands in the lowest 8 bits and red in bits 16 to 23.
            ASSERT_EQ(words[std::size_t(i)], b[0] | b[1] << 8 | std::uint32_t(b[2]) << 16) << count << ":" << i;
        }
        EXPECT_EQ(words.back(), 0xDEADBEEFu) << "nothing past the run, " << count;
        std::vector<std::uint8_t> back(std::size_t(count) * 3);
        wordsToBgr(words.data(), count, back.data());
        // The comparison runs over the length of back, so the four spare bytes at the end of bgr
        // are left out.
        EXPECT_TRUE(std::equal(back.begin(), back.end(), bgr.begin())) << count;
    }
}

TEST_F(LcdSurface, WordsTravelTheChainAndReachAFilterOfBytesAsBytes) {
    FilteredLcd lcd(*filteredLcdOptions(120, 100, 0, {2}));
    auto* end = new RecordingFilter;
    lcd.chainHead()->last().setNext(end);
    end->updates.clear(); // the refill that follows the new end's announcement
    // Two pixels of a rectangle whose rows lie five words apart.
    const std::uint32_t words[7] = {0x030201, 0x060504, 0xBAD, 0xBAD, 0xBAD, 0x090807, 0x0C0B0A};
    lcd.updateWords(1, 2, 2, 2, words, 5);
    ASSERT_EQ(end->updates.size(), 1u);
    const auto& u = end->updates[0];
    EXPECT_EQ((std::array{u.x, u.y, u.width, u.height}), (std::array{2, 4, 4, 4}));
    const std::vector<std::uint8_t> top = {1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6};
    const std::vector<std::uint8_t> bottom = {7, 8, 9, 7, 8, 9, 10, 11, 12, 10, 11, 12};
    std::vector<std::uint8_t> expected;
    // Zoom 2 repeats every row, so each of the two source rows is expected twice in a 4 x 4
    // result.
    for (const auto* row : {&top, &top, &bottom, &bottom}) {
        expected.insert(expected.end(), row->begin(), row->end());
    }
    EXPECT_EQ(u.pixels, expected);
    wxImage image;
    lcd.snapshot(image);
    // The snapshot is not zoomed: the last word, 0x0C0B0A, stays at (1 + 1, 2 + 1) and reads as
    // 12, 11, 10.
    EXPECT_EQ(rgbAt(image, 2, 3), (std::array{12, 11, 10}));

    // Outside the LCD: refused as 3-byte rectangles are.
    lcd.updateWords(119, 0, 2, 1, words, 2);
    EXPECT_EQ(end->updates.size(), 1u);
}

// The UI thread holds the chain while the display reads a frame. A kernel
// thread that finds it held waits without the simulated processor, so the
// device goes on meanwhile, and runs with the processor once it has the
// chain.
TEST(LcdChainLock, AKernelThreadWaitsForTheChainWithoutTheProcessor) {
    // A gate that is open from the start, so nothing but the chain's lock holds the kernel thread
    // up.
    struct OpenGate : KernelThreadGate {
        bool isOpen() const override { return true; }
        void park() override {}
        bool isFinished() const override { return false; }
    } gate;
    ProcessorLock& processor = ProcessorLock::instance();
    // Taken before the thread is started, so the thread is certain to find the chain held.
    std::unique_lock held(lcdChainMutex());
    std::atomic<bool> entered{false}, inside{false};
    // Not atomic: it is written before the thread ends and read after join, which puts the two in
    // order.
    bool hadProcessor = false;
    std::thread kernel([&] {
        enterKernelThreadBody(gate);
        entered = true;
        {
            // Returns once the chain is held. By then the thread must have the processor back,
            // which the next line records.
            const auto lock = lockLcdChain();
            hadProcessor = processor.isHeldByCurrentThread();
            inside = true;
        }
        leaveKernelThreadBody();
    });
    // A limit on the wait: if the processor is never given up, the test reports that instead of
    // spinning for ever.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!entered) std::this_thread::yield();
    bool took = false;
    while (!(took = processor.tryAcquire()) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_TRUE(took) << "the waiting kernel thread kept the processor";
    // Checked while this thread still holds the chain, so the other one cannot have got past its
    // lock.
    EXPECT_FALSE(inside);
    // Has to come before the join: the kernel thread needs the processor again to finish, and join
    // would wait for it without end.
    if (took) processor.release();
    held.unlock();
    kernel.join();
    EXPECT_TRUE(inside);
    EXPECT_TRUE(hadProcessor);
}

} // namespace
} // namespace tarnel::testing
