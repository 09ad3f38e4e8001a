// FastScaler: the LCD filter that enlarges the picture by a whole factor
// from 1 to 4 by pixel replication. Its zoom follows its option "zoom"
// (below 1 counts as 1, above 4 as 4), also while the simulator runs; a
// change resizes the rest of the chain, whose end announces the new size.
// Rectangles of words leave it as words, 3-byte ones as 3-byte pixels.
#pragma once

#include "LcdFilter.h"

#include <boost/signals2/connection.hpp>

#include <cstddef>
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
    void updateWords(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                     const std::uint32_t* words, std::size_t rowLength) override;

private:
    void onZoomChanged(tarnel::Option& option);
    void allocateScaled();
    // Enlarges a rectangle of `kBytes`-byte pixels (rows `rowLength`
    // pixels apart) into `scaled`, made to hold the output the first time,
    // packed (rows width x zoom pixels long); false, with nothing written,
    // for a rectangle larger than the output.
    template <std::size_t kBytes, class Buffer>
    bool enlarge(std::uint16_t width, std::uint16_t height, const std::uint8_t* pixels, std::size_t rowLength,
                        Buffer& scaled);

    int zoom = 0; // 0 until the option is applied
    // The enlarged rectangle, 3-byte pixels and words; each is made as the
    // first rectangle in its form arrives, and emptied while zoom is 1.
    std::vector<std::uint8_t> scaledRect;
    std::vector<std::uint32_t> scaledWords;
    boost::signals2::scoped_connection zoomConnection_;
};
