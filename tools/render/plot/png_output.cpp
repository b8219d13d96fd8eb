// The plot written to PNG. cairo's own writer tries every row filter and compresses
// hard, which cost more than the whole mix of a long one-voice render. A plot is
// mostly flat colour that repeats row after row: unfiltered rows at the fastest
// deflate level came out cheapest of the filters and strategies measured. ISA-L's
// level 1 is a sixth of libdeflate's fastest in instructions (about a tenth in time)
// and a twelfth of zlib's, for files 10 to 35 % larger. Every sheet streams: rows are
// packed to RGB strip by strip and deflated while they are still in the cache, and
// the deflated bytes go out as IDAT chunks whenever the buffer fills, so neither a
// whole sheet nor its compressed copy is ever held.
#include <cairo.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/render/plot/png_output.h"

namespace render {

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

constexpr int kStripRows = 32;                     // rows packed and deflated at a time
constexpr size_t kChunkBytes = size_t{256} << 10;  // deflated bytes per IDAT chunk
}  // namespace

struct PngOut {
  std::string path;
  FILE* file = nullptr;
  int width = 0, rows_left = 0;
  size_t row = 0;  // bytes of a packed row: the filter byte (none), then RGB
  PackRow pack = nullptr;
  std::unique_ptr<uint8_t[]> strip, chunk;  // packed rows; deflated bytes not yet written
  std::vector<uint8_t> level;               // ISA-L's working memory for level 1
  isal_zstream z{};
};

namespace {
std::string write_error(const PngOut* p) {
  return "cannot write " + p->path + ": " + std::strerror(errno);
}
std::string encoder_error(const PngOut* p) {
  return "cannot write " + p->path + ": the PNG encoder failed";
}

// What the deflate made so far as one IDAT chunk, and the buffer free again.
bool flush_chunk(PngOut* p, std::string* error) {
  const size_t size = kChunkBytes - p->z.avail_out;
  if (size > 0 && !put_chunk(p->file, "IDAT", p->chunk.get(), size)) {
    *error = write_error(p);
    return false;
  }
  p->z.next_out = p->chunk.get();
  p->z.avail_out = static_cast<uint32_t>(kChunkBytes);
  return true;
}

// Deflates what `z` holds as input; at the image's end also the stream's end.
bool deflate_input(PngOut* p, bool end, std::string* error) {
  p->z.end_of_stream = end ? 1 : 0;
  for (;;) {
    const uint32_t in = p->z.avail_in, out = p->z.avail_out;
    if (isal_deflate(&p->z) != COMP_OK) {
      *error = encoder_error(p);
      return false;
    }
    const bool progressed = p->z.avail_in != in || p->z.avail_out != out;
    const bool finished = p->z.avail_in == 0 && (!end || p->z.internal_state.state == ZSTATE_END);
    if ((p->z.avail_out == 0 || (finished && end)) && !flush_chunk(p, error)) return false;
    if (finished) return true;
    if (!progressed) {
      *error = encoder_error(p);  // room on both sides and nothing moved
      return false;
    }
  }
}

// `rows` rows of RGB24 pixels, `stride` bytes apart.
bool add_rows(PngOut* p, const uint8_t* pixels, size_t stride, int rows, std::string* error) {
  for (int done = 0; done < rows;) {
    const int n = std::min(kStripRows, rows - done);
    for (int r = 0; r < n; ++r) {
      uint8_t* out = p->strip.get() + p->row * size_t(r);
      *out = 0;
      p->pack(pixels + stride * size_t(done + r), out + 1, p->width);
    }
    done += n;
    p->rows_left -= n;
    p->z.next_in = p->strip.get();
    p->z.avail_in = static_cast<uint32_t>(p->row * size_t(n));
    if (!deflate_input(p, p->rows_left == 0, error)) return false;
  }
  return true;
}
}  // namespace

PngOut* png_open(const std::string& path, int width, int height, std::string* error) {
  if (width <= 0 || height <= 0) {
    *error = "cannot write " + path + ": no image";
    return nullptr;
  }
  auto p = std::make_unique<PngOut>();
  p->path = path;
  p->width = width;
  p->rows_left = height;
  p->row = 1 + size_t(width) * 3;
  p->pack = pack_row();
  p->strip.reset(new uint8_t[p->row * kStripRows]);
  // Left uninitialised: only what the deflate writes of it is ever touched.
  p->chunk.reset(new uint8_t[kChunkBytes]);
  p->level.resize(ISAL_DEF_LVL1_DEFAULT);
  isal_deflate_init(&p->z);
  p->z.level = 1;
  p->z.level_buf = p->level.data();
  p->z.level_buf_size = static_cast<uint32_t>(p->level.size());
  p->z.gzip_flag = IGZIP_ZLIB;
  p->z.flush = NO_FLUSH;
  p->z.next_out = p->chunk.get();
  p->z.avail_out = static_cast<uint32_t>(kChunkBytes);
  p->file = std::fopen(path.c_str(), "wb");
  if (p->file == nullptr) {
    *error = write_error(p.get());
    return nullptr;
  }
  uint8_t header[13];
  put_be32(header, static_cast<uint32_t>(width));
  put_be32(header + 4, static_cast<uint32_t>(height));
  const uint8_t format[] = {8, 2, 0, 0, 0};  // 8-bit RGB, deflate, no filter choice, plain
  std::memcpy(header + 8, format, 5);
  static const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (std::fwrite(signature, 1, 8, p->file) != 8 || !put_chunk(p->file, "IHDR", header, 13)) {
    *error = write_error(p.get());
    std::fclose(p->file);
    return nullptr;
  }
  return p.release();
}

bool png_rows(PngOut* p, cairo_surface_t* surface, int rows, std::string* error) {
  cairo_surface_flush(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  if (data == nullptr || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_RGB24 ||
      cairo_image_surface_get_width(surface) < p->width || rows < 0 ||
      rows > cairo_image_surface_get_height(surface) || rows > p->rows_left) {
    *error = "cannot write " + p->path + ": the image does not match its rows";
    return false;
  }
  return add_rows(p, data, size_t(stride), rows, error);
}

bool png_close(PngOut* p, std::string* error) {
  if (p == nullptr) return true;
  const std::unique_ptr<PngOut> owned(p);
  bool ok = p->rows_left == 0 && p->z.internal_state.state == ZSTATE_END;
  if (!ok) *error = "cannot write " + p->path + ": rows missing";
  if (ok && !put_chunk(p->file, "IEND", nullptr, 0)) {
    *error = write_error(p);
    ok = false;
  }
  if (std::fclose(p->file) != 0 && ok) {
    *error = write_error(p);
    ok = false;
  }
  return ok;
}

bool write_png_rgb24(const uint8_t* pixels, int width, int height, int stride,
                     const std::string& path, std::string* error) {
  if (pixels == nullptr || width <= 1 || height <= 0 || stride < 4 * width) {
    *error = "cannot write " + path + ": no image";
    return false;
  }
  PngOut* p = png_open(path, width, height, error);
  if (p == nullptr) return false;
  std::string close_error;
  const bool written = add_rows(p, pixels, size_t(stride), height, error);
  if (!png_close(p, &close_error) && written) {
    *error = close_error;
    return false;
  }
  return written;
}

}  // namespace render
