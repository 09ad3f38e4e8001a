// A PNG file read as an RGB picture (alpha dropped, palettes and grey
// expanded), for the end-to-end tests that compare the screen with the
// build's own skin pictures. An unreadable file gives an empty picture.
#pragma once

#include "PrivateDisplay.h"

#include <png.h>

#include <cstdio>
#include <filesystem>

namespace tarnel::test {

inline Picture readPng(const std::filesystem::path& path) {
    Picture picture;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return picture;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        png_set_strip_alpha(png);
        png_set_expand(png);
        png_read_update_info(png, info);
        picture.width = static_cast<int>(png_get_image_width(png, info));
        picture.height = static_cast<int>(png_get_image_height(png, info));
        picture.rgb.resize(std::size_t(picture.width) * picture.height * 3);
        for (int y = 0; y < picture.height; ++y) {
            png_read_row(png, &picture.rgb[std::size_t(y) * picture.width * 3], nullptr);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return picture;
}

} // namespace tarnel::test
