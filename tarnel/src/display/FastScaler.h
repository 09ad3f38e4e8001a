// FastScaler: the LCD filter that enlarges the picture by a whole factor
// from 1 to 4 by pixel replication. Its zoom follows its option "zoom"
// (below 1 counts as 1, above 4 as 4), also while the simulator runs; a
// change resizes the rest of the chain, whose end announces the new size.
#pragma once

#include "LcdFilter.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <vector>

class FastScaler : public tarnel::Implementation<FastScaler, tarnel::LcdFilterApi> {
public:
    explicit FastScaler(tarnel::OptionSet& options);
    ~FastScaler() override;

    void setZoom(int z);
    int getZoom() const { return zoom; }

    void setSize(int width, int height) override;
    int outputWidth() override { return width * zoom; }
    int outputHeight() override { return height * zoom; }
    void update(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                const std::uint8_t* pixels) override;

private:
    void onZoomChanged(tarnel::Option& option);
    void allocateScaled();

    int zoom = 0; // 0 until the option is applied
    std::vector<std::uint8_t> scaledRect; // empty while zoom is 1
    boost::signals2::scoped_connection zoomConnection_;
};
