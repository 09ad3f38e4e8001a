// Width and height of saved picture files as the image libraries' own
// decoders read them (independent of the window library); {0, 0} when the
// file is missing or not of that format.
#pragma once

#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include <string>
#include <utility>

namespace tarnel::test {

inline std::pair<unsigned, unsigned> pngSize(const std::string& path) {
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return {0, 0};
    std::pair<unsigned, unsigned> size {png.width, png.height};
    png_image_free(&png);
    return size;
}

inline std::pair<unsigned, unsigned> jpegSize(const std::string& path) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return {0, 0};
    unsigned char magic[2] = {};
    bool isJpeg = std::fread(magic, 1, 2, in) == 2 && magic[0] == 0xFF && magic[1] == 0xD8;
    std::rewind(in);
    std::pair<unsigned, unsigned> size {0, 0};
    if (isJpeg) {
        jpeg_decompress_struct info {};
        jpeg_error_mgr errors {};
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_stdio_src(&info, in);
        if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK)
            size = {info.image_width, info.image_height};
        jpeg_destroy_decompress(&info);
    }
    std::fclose(in);
    return size;
}

} // namespace tarnel::test
