// Writes opaque cairo images (CAIRO_FORMAT_RGB24) as an RGB PNG, whole or in strips of
// rows one after the other, so that a tall sheet never has to be held at once.
#pragma once

#include <cstdint>
#include <string>

struct _cairo_surface;  // cairo_surface_t

namespace render {

struct PngOut;
PngOut* png_open(const std::string& path, int width, int height, std::string* error);
bool png_rows(PngOut* p, ::_cairo_surface* surface, int rows, std::string* error);
bool png_close(PngOut* p, std::string* error);  // frees `p`
// A whole image of RGB24 pixels, rows `stride` bytes apart.
bool write_png_rgb24(const uint8_t* pixels, int width, int height, int stride,
                     const std::string& path, std::string* error);

}  // namespace render
