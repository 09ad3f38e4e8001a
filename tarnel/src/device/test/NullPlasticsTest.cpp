// The stand-in picture sources: a plain screen of its fixed size, and a
// device picture with that screen drawn into it.
#include "device/NullPlastics.h"
#include "display/test/NullLcd.h"

#include <wx/image.h>
#include <wx/init.h>

#include <gtest/gtest.h>

#include <memory>

namespace tarnel {
namespace {

struct Rgb {
    unsigned char red, green, blue;
    bool operator==(const Rgb&) const = default;
};

Rgb pixel(const wxImage& image, int x, int y) {
    return {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)};
}

constexpr Rgb kScreen {NullLcd::red, NullLcd::green, NullLcd::blue};
constexpr Rgb kBody {NullPlastics::red, NullPlastics::green, NullPlastics::blue};

class StandInPictures : public ::testing::Test {
protected:
    StandInPictures() {
        Lcd::InterfaceInfoType::instance().setRequired(true);
        Plastics::InterfaceInfoType::instance().setRequired(true);
    }

    // Declared before plastics_, so the window library starts before the module is made and ends
    // after it is gone.
    wxInitializer wx_;
    std::unique_ptr<NullPlastics> plastics_ = std::make_unique<NullPlastics>(
        ImplementationInfoTemplate<NullPlastics>::instance().getOptionSet());
};

TEST_F(StandInPictures, TheScreenIsAPlainRgbPictureOfItsOwnSize) {
    NullLcd lcd(ImplementationInfoTemplate<NullLcd>::instance().getOptionSet());
    // Deliberately the wrong size: the source has to resize the caller's image and return that
    // same object.
    wxImage image(5, 5);
    wxImage& filled = Lcd::instance().snapshot(image);
    EXPECT_EQ(&filled, &image);
    ASSERT_EQ(image.GetSize(), wxSize(NullLcd::width, NullLcd::height));
    EXPECT_FALSE(image.HasAlpha());
    for (auto [x, y] : {std::pair {0, 0}, {NullLcd::width - 1, NullLcd::height - 1}, {17, 200}})
        EXPECT_EQ(pixel(image, x, y), kScreen) << x << "," << y;
}

TEST_F(StandInPictures, TheDevicePictureHoldsTheScreenAtItsPlace) {
    NullLcd lcd(ImplementationInfoTemplate<NullLcd>::instance().getOptionSet());
    wxImage image;
    Plastics::instance().getDeviceImage(image);
    ASSERT_EQ(image.GetSize(), wxSize(NullLcd::width + 2 * NullPlastics::sideMargin,
                                      NullPlastics::screenTop + NullLcd::height + NullPlastics::bottomMargin));
    const int left = NullPlastics::screenLeft;
    const int top = NullPlastics::screenTop;
    // The points lie on both sides of the screen's edges. Column left is screen and left - 1 is
    // body; left + width - 1 is the last screen column, so left + width is body again.
    struct Case {
        int x, y;
        Rgb expected;
    } cases[] = {
        {0, 0, kBody},
        {left, top, kScreen},
        {left + NullLcd::width - 1, top + NullLcd::height - 1, kScreen},
        {left - 1, top, kBody},
        {left, top - 1, kBody},
        {left + NullLcd::width, top + NullLcd::height, kBody},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pixel(image, c.x, c.y), c.expected) << c.x << "," << c.y;
    EXPECT_EQ(Plastics::instance().getFormFactor(), 0);
}

TEST_F(StandInPictures, WithoutAScreenThereIsNoDevicePicture) {
    wxImage image;
    // No screen was made, so the lookup inside getDeviceImage throws and the exception reaches the
    // caller.
    EXPECT_THROW(Plastics::instance().getDeviceImage(image), NoInstanceSetException);
}

} // namespace
} // namespace tarnel
