// tools/png_write.cpp: writing a frame as a PNG file (through libpng): 8-bit RGB,
// the fourth byte of each pixel left out, so that the file is opaque as the
// tools show frames, whatever the game put there.
#include "png_write.h"

#include <errno.h>
#include <png.h>
#include <stdio.h>

#include <vector>

#include "output_files.h"

bool png_write_bgra(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
                    std::string* why) {
    errno = 0;
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) {
        *why = write_error(path, errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        int error = errno ? errno : EIO;  // libpng's own failures are writes that went wrong
        png_destroy_write_struct(&png, info ? &info : nullptr);
        fclose(file);
        *why = write_error(path, error);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);  // the rows' fourth bytes, dropped
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; y++) rows[y] = (png_bytep)(pixels + (size_t)y * width * 4);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (fclose(file) == 0) return true;
    *why = write_error(path, errno);
    return false;
}
