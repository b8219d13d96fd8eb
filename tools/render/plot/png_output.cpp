// The plot written to PNG. cairo's own writer tries every row filter and compresses
// hard, which cost more than the whole mix of a long one-voice render. A plot is
// mostly flat colour that repeats row after row: unfiltered rows at the fastest
// deflate level came out cheapest of the filters and strategies measured. Sheets
// written in strips go through libpng, whose deflate streams.
#include <cairo.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <png.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/render/plot/png_output.h"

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
// Pixels (native 32-bit words 0x00RRGGBB) to bytes R, G, B.
void pack_row_words(const uint8_t* in, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x, in += 4, out += 3) {
    uint32_t px = 0;
    std::memcpy(&px, in, 4);
    out[0] = static_cast<uint8_t>(px >> 16);
    out[1] = static_cast<uint8_t>(px >> 8);
    out[2] = static_cast<uint8_t>(px);
  }
}
// Four pixels to twelve bytes in one shuffle, where the processor has it.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) void pack_row_ssse3(const uint8_t* in, uint8_t* out, int width) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  int x = 0;
  // Each store writes four bytes past its twelve, where the next pixels' bytes go: the
  // last store leaves two pixels to the words, so no store reaches past the row.
  for (; x + 6 <= width; x += 4, in += 16, out += 12)
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), order));
  pack_row_words(in, out, width - x);
}
#endif
using PackRow = void (*)(const uint8_t*, uint8_t*, int);
PackRow pack_row() {
#if defined(__x86_64__) || defined(__i386__)
  if (std::endian::native == std::endian::little && __builtin_cpu_supports("ssse3"))
    return pack_row_ssse3;
#endif
  return pack_row_words;
}

void put_be32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
bool put_chunk(FILE* f, const char* type, const uint8_t* data, size_t size) {
  uint8_t head[8], tail[4];
  put_be32(head, static_cast<uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  uint32_t crc = crc32_gzip_refl(0, head + 4, 4);  // gzip's CRC-32 is PNG's
  if (size > 0) crc = crc32_gzip_refl(crc, data, static_cast<uint64_t>(size));
  put_be32(tail, crc);
  return std::fwrite(head, 1, 8, f) == 8 && (size == 0 || std::fwrite(data, 1, size, f) == size) &&
         std::fwrite(tail, 1, 4, f) == 4;
}
}  // namespace

// A whole image at once, by strips of rows: each strip packed to RGB and handed to
// ISA-L's deflate at its fastest level while it is still in the cache. ISA-L's level 1
// is a sixth of libdeflate's fastest in instructions (about a tenth in time) and a
// twelfth of zlib's, for files 10 to 35 % larger.
bool write_png_rgb24(const uint8_t* pixels, int width, int height, int stride,
                     const std::string& path, std::string* error) {
  if (pixels == nullptr || width <= 1 || height <= 0 || stride < 4 * width) {
    *error = "cannot write " + path + ": no image";
    return false;
  }
  const size_t row = 1 + size_t(width) * 3;  // the filter byte (none), then RGB
  const size_t raw_size = row * size_t(height);
  if (raw_size > UINT32_MAX / 2) {
    *error = "cannot write " + path + ": the image is too large";
    return false;
  }
  constexpr int kStripRows = 32;
  const std::unique_ptr<uint8_t[]> strip(new uint8_t[row * kStripRows]);
  const PackRow pack = pack_row();
  // Room for all of it stored (5 bytes a block of at most 64 KiB) and the zlib frame;
  // only what is written of it is ever touched.
  const size_t bound = raw_size + raw_size / 16000 * 5 + 64;
  const std::unique_ptr<uint8_t[]> packed(new uint8_t[bound]);
  std::vector<uint8_t> level(ISAL_DEF_LVL1_DEFAULT);
  isal_zstream z;
  isal_deflate_init(&z);
  z.level = 1;
  z.level_buf = level.data();
  z.level_buf_size = static_cast<uint32_t>(level.size());
  z.gzip_flag = IGZIP_ZLIB;
  z.flush = NO_FLUSH;
  z.next_out = packed.get();
  z.avail_out = static_cast<uint32_t>(bound);
  bool ok = true;
  for (int top = 0; top < height && ok; top += kStripRows) {
    const int rows = std::min(kStripRows, height - top);
    for (int r = 0; r < rows; ++r) {
      uint8_t* out = strip.get() + row * size_t(r);
      *out = 0;
      pack(pixels + size_t(stride) * size_t(top + r), out + 1, width);
    }
    z.next_in = strip.get();
    z.avail_in = static_cast<uint32_t>(row * size_t(rows));
    z.end_of_stream = top + rows == height ? 1 : 0;
    ok = isal_deflate(&z) == COMP_OK && z.avail_in == 0;
  }
  if (!ok || z.internal_state.state != ZSTATE_END) {
    *error = "cannot write " + path + ": the PNG encoder failed";
    return false;
  }
  const size_t packed_size = z.total_out;
  uint8_t header[13];
  put_be32(header, static_cast<uint32_t>(width));
  put_be32(header + 4, static_cast<uint32_t>(height));
  const uint8_t format[] = {8, 2, 0, 0, 0};  // 8-bit RGB, deflate, no filter choice, plain
  std::memcpy(header + 8, format, 5);
  static const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool written =
      std::fwrite(signature, 1, 8, f) == 8 && put_chunk(f, "IHDR", header, sizeof header) &&
      put_chunk(f, "IDAT", packed.get(), packed_size) && put_chunk(f, "IEND", nullptr, 0);
  if (std::fclose(f) != 0 || !written) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace render
