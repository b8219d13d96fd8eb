// The plot written to PNG through libpng. cairo's own writer tries every row filter
// and compresses hard, which cost more than the whole mix of a long one-voice render.
// A plot is mostly flat colour that repeats row after row: unfiltered rows at the
// fastest deflate level came out cheapest of the filters and strategies measured
// (half the time of Sub with run-length deflate), at about the same size.
#include <cairo.h>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/render/scene.h"

namespace render {

struct PngOut {
  std::string path;
  FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  int width = 0, rows_left = 0;
  std::vector<png_byte> row;
};

namespace {
void drop(PngOut* p) {
  png_destroy_write_struct(&p->png, &p->info);
  if (p->file != nullptr) std::fclose(p->file);
  delete p;
}
}  // namespace

PngOut* png_open(const std::string& path, int width, int height, std::string* error) {
  if (width <= 0 || height <= 0) {
    *error = "cannot write " + path + ": no image";
    return nullptr;
  }
  auto* p = new PngOut;
  p->path = path;
  p->file = std::fopen(path.c_str(), "wb");
  if (p->file == nullptr) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    delete p;
    return nullptr;
  }
  p->width = width;
  p->rows_left = height;
  p->row.resize(static_cast<size_t>(width) * 3);
  p->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  p->info = p->png != nullptr ? png_create_info_struct(p->png) : nullptr;
  if (p->png == nullptr || p->info == nullptr || setjmp(png_jmpbuf(p->png)) != 0) {
    *error = "cannot write " + path + ": the PNG encoder failed";
    drop(p);
    return nullptr;
  }
  png_init_io(p->png, p->file);
  png_set_IHDR(p->png, p->info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(p->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(p->png, 1);
  png_write_info(p->png, p->info);
  return p;
}

bool png_rows(PngOut* p, cairo_surface_t* surface, int rows, std::string* error) {
  cairo_surface_flush(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  if (data == nullptr || cairo_image_surface_get_width(surface) < p->width ||
      rows > cairo_image_surface_get_height(surface) || rows > p->rows_left) {
    *error = "cannot write " + p->path + ": the image does not match its rows";
    return false;
  }
  if (setjmp(png_jmpbuf(p->png)) != 0) {
    *error = "cannot write " + p->path + ": the PNG encoder failed";
    return false;
  }
  for (int y = 0; y < rows; ++y) {
    // RGB24 keeps each pixel as a native 32-bit word 0x00RRGGBB.
    const auto* px = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < p->width; ++x) {
      p->row[size_t(x) * 3 + 0] = static_cast<png_byte>(px[x] >> 16);
      p->row[size_t(x) * 3 + 1] = static_cast<png_byte>(px[x] >> 8);
      p->row[size_t(x) * 3 + 2] = static_cast<png_byte>(px[x]);
    }
    png_write_row(p->png, p->row.data());
  }
  p->rows_left -= rows;
  return true;
}

namespace {
bool finish(PngOut* p) {
  if (setjmp(png_jmpbuf(p->png)) != 0) return false;
  png_write_end(p->png, p->info);
  return true;
}
}  // namespace

bool png_close(PngOut* p, std::string* error) {
  if (p == nullptr) return true;
  bool ok = p->rows_left == 0;
  if (!ok)
    *error = "cannot write " + p->path + ": rows missing";
  else if (!finish(p)) {
    *error = "cannot write " + p->path + ": the PNG encoder failed";
    ok = false;
  }
  png_destroy_write_struct(&p->png, &p->info);
  const int closed = std::fclose(p->file);
  p->file = nullptr;
  if (ok && closed != 0) {
    *error = "cannot write " + p->path + ": " + std::strerror(errno);
    ok = false;
  }
  delete p;
  return ok;
}

bool write_png_rgb24(cairo_surface_t* surface, const std::string& path, std::string* error) {
  const int height = cairo_image_surface_get_height(surface);
  PngOut* p = png_open(path, cairo_image_surface_get_width(surface), height, error);
  if (p == nullptr) return false;
  if (!png_rows(p, surface, height, error)) {
    std::string ignored;
    png_close(p, &ignored);
    return false;
  }
  return png_close(p, error);
}

}  // namespace render
