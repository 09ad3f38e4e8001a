// Helpers of the display tests: option sets built by hand for the LCD
// surface and its filters, and a filter that records what reaches the end
// of a chain.
#pragma once

#include "display/FastScaler.h"
#include "display/FilteredLcd.h"
#include "display/LcdFilter.h"
#include "module/Option.h"
#include "module/OptionSet.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnel::testing {

template <typename T>
OptionType<T>& addOption(OptionSet& set, const std::string& name, const T& value) {
    auto option = std::make_shared<OptionType<T>>(name);
    option->assign(value);
    set.addOption(option);
    return *option;
}

// The option set of a FilteredLcd with the given geometry and, for each
// zoom given, a FastScaler in its filters (named "a", "b", ...).
inline std::shared_ptr<OptionSet> filteredLcdOptions(int width, int height, int blankColour = 0,
                                                     std::vector<int> zooms = {}, int widthMultiplier = 1,
                                                     int heightMultiplier = 1) {
    auto set = std::make_shared<OptionSet>(&ImplementationInfoTemplate<FilteredLcd>::instance(), "FilteredLcd");
    addOption(*set, "width", width);
    addOption(*set, "height", height);
    addOption(*set, "physical-width-multiplier", widthMultiplier);
    addOption(*set, "physical-height-multiplier", heightMultiplier);
    addOption(*set, "transparent-background", false);
    addOption(*set, "blank-colour", blankColour);
    auto filters = std::make_shared<OptionSet>("filters");
    char name = 'a';
    for (int zoom : zooms) {
        auto child = std::make_shared<OptionSet>(&ImplementationInfoTemplate<FastScaler>::instance(),
                                                 std::string(1, name++));
        addOption(*child, "zoom", zoom);
        filters->addSet(child);
    }
    set->addSet(filters);
    return set;
}

inline std::shared_ptr<OptionSet> scalerOptions(int zoom) {
    auto set = std::make_shared<OptionSet>(&ImplementationInfoTemplate<FastScaler>::instance(), "FastScaler");
    addOption(*set, "zoom", zoom);
    return set;
}

// The end of a chain: keeps every rectangle it is given and every size.
class RecordingFilter : public LcdFilter {
public:
    struct Update {
        int x, y, width, height;
        std::vector<std::uint8_t> pixels;
    };

    void update(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                const std::uint8_t* pixels) override {
        updates.push_back({x, y, w, h, std::vector<std::uint8_t>(pixels, pixels + std::size_t{w} * h * 3)});
    }
    void setSize(int w, int h) override {
        sizes.emplace_back(w, h);
        LcdFilter::setSize(w, h);
    }

    std::vector<Update> updates;
    std::vector<std::pair<int, int>> sizes;
};

} // namespace tarnel::testing
