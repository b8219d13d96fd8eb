// The plot written to PNG. cairo's own writer tries every row filter and compresses
// hard, which cost more than the whole mix of a long one-voice render. A plot is
// mostly flat colour that repeats row after row: unfiltered rows at the fastest
// deflate level came out cheapest of the filters and strategies measured. Sheets
// written in strips go through libpng, whose deflate streams.
#include <cairo.h>
#include <libdeflate.h>
#include <png.h>

#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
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

namespace {
void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void put_chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
  put_be32(out, static_cast<uint32_t>(size));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  put_be32(out, libdeflate_crc32(0, out.data() + start, size + 4));
}
}  // namespace

// A whole image at once: the rows compressed in one go by libdeflate, several times
// quicker than zlib's streaming deflate at its fastest level, and a smaller file.
bool write_png_rgb24(cairo_surface_t* surface, const std::string& path, std::string* error) {
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  if (data == nullptr || width <= 0 || height <= 0) {
    *error = "cannot write " + path + ": no image";
    return false;
  }
  const size_t row = 1 + size_t(width) * 3;  // the filter byte (none), then RGB
  // Left uninitialised: every byte is written below.
  const size_t raw_size = row * size_t(height);
  const std::unique_ptr<uint8_t[]> raw(new uint8_t[raw_size + 1]);
  for (int y = 0; y < height; ++y) {
    // RGB24 keeps each pixel as a native 32-bit word 0x00RRGGBB; on a little-endian
    // machine 0xRRGGBB00 byte-swapped is R, G, B in memory and a fourth byte that the
    // next pixel (or row's filter byte, or the spare byte at the end) overwrites.
    const auto* px = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    uint8_t* out = raw.get() + row * size_t(y);
    *out++ = 0;
    for (int x = 0; x < width; ++x, out += 3) {
      if constexpr (std::endian::native == std::endian::little) {
        const uint32_t rgb = __builtin_bswap32(px[x] << 8);
        std::memcpy(out, &rgb, 4);
      } else {
        out[0] = static_cast<uint8_t>(px[x] >> 16);
        out[1] = static_cast<uint8_t>(px[x] >> 8);
        out[2] = static_cast<uint8_t>(px[x]);
      }
    }
  }
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
  if (compressor == nullptr) {
    *error = "cannot write " + path + ": out of memory";
    return false;
  }
  const size_t bound = libdeflate_zlib_compress_bound(compressor, raw_size);
  const std::unique_ptr<uint8_t[]> packed(new uint8_t[bound]);
  const size_t packed_size =
      libdeflate_zlib_compress(compressor, raw.get(), raw_size, packed.get(), bound);
  libdeflate_free_compressor(compressor);
  std::vector<uint8_t> file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> header;
  put_be32(header, static_cast<uint32_t>(width));
  put_be32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter choice, plain
  put_chunk(file, "IHDR", header.data(), header.size());
  put_chunk(file, "IDAT", packed.get(), packed_size);
  put_chunk(file, "IEND", nullptr, 0);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  if (std::fclose(f) != 0 || !written) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace render
