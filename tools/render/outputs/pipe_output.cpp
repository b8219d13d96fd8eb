// A WAV for a pipe, a terminal or a device: nothing can be rewritten there, so the
// header is written first and whole, from the length known before the render. It is
// what a file of that length gets: plain PCM where that can be, else
// WAVE_FORMAT_EXTENSIBLE with the channel mask, and RF64 beyond 4 GB.
#include <cstring>

#include "tools/render/outputs/sound_output.h"

namespace render {
namespace {
void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}
void put64(std::string& s, uint64_t v) {
  put32(s, static_cast<uint32_t>(v));
  put32(s, static_cast<uint32_t>(v >> 32));
}

// What every WAV's format says first: its tag, channels, rate, bytes per second, frame
// size and bits per sample.
void put_format(std::string& h, uint16_t tag, uint32_t channels, uint32_t rate, uint32_t bytes) {
  put16(h, tag);
  put16(h, channels);
  put32(h, rate);
  put32(h, rate * channels * bytes);
  put16(h, channels * bytes);
  put16(h, bytes * 8);
}

uint32_t speaker_mask(uint32_t channels) {
  switch (channels) {
    case 1: return 0x4;    // centre
    case 2: return 0x3;    // left, right
    case 4: return 0x33;   // left, right, back left, back right
    case 6: return 0x60f;  // left, right, centre, LFE, side left, side right
    default: return 0;
  }
}
}  // namespace

uint32_t sample_bytes(SampleFormat f) {
  return f == SampleFormat::pcm16 ? 2 : f == SampleFormat::pcm24 ? 3 : 4;
}

std::string wav_stream_header(uint32_t rate, uint32_t channels, SampleFormat f, uint64_t frames) {
  return wav_header(rate, channels, f, frames, plain_wav(channels, f, frames));
}

std::string wav_header(uint32_t rate, uint32_t channels, SampleFormat f, uint64_t frames,
                       bool plain) {
  const uint32_t bytes = sample_bytes(f);
  const uint64_t data = frames * channels * bytes;
  std::string h;
  if (plain) {
    // 16-bit samples take the short form of the format, the others state that nothing
    // follows it (sox and others warn when a 24-bit one does not).
    const uint32_t fmt = bytes == 2 ? 16 : 18;
    const uint64_t pad = data & 1;
    h += "RIFF";
    put32(h, static_cast<uint32_t>(4 + 8 + fmt + 8 + data + pad));
    h += "WAVEfmt ";
    put32(h, fmt);
    put_format(h, 1, channels, rate, bytes);  // WAVE_FORMAT_PCM
    if (fmt == 18) put16(h, 0);
    h += "data";
    put32(h, static_cast<uint32_t>(data));
    return h;
  }
  constexpr uint64_t kFmt = 8 + 40;
  // The render's channels are 2, 4 or 6: the data never needs a pad byte.
  const bool rf64 = 4 + kFmt + 8 + data > 0xffffffffull;
  constexpr uint64_t kDs64 = 8 + 28;
  const uint64_t riff = 4 + (rf64 ? kDs64 : 0) + kFmt + 8 + data;
  h += rf64 ? "RF64" : "RIFF";
  put32(h, rf64 ? 0xffffffffu : static_cast<uint32_t>(riff));
  h += "WAVE";
  if (rf64) {
    h += "ds64";
    put32(h, 28);
    put64(h, riff);
    put64(h, data);
    put64(h, frames);
    put32(h, 0);  // no table
  }
  h += "fmt ";
  put32(h, 40);
  put_format(h, 0xfffe, channels, rate, bytes);  // WAVE_FORMAT_EXTENSIBLE
  put16(h, 22);
  put16(h, bytes * 8);
  put32(h, speaker_mask(channels));
  // KSDATAFORMAT_SUBTYPE_PCM or _IEEE_FLOAT
  put16(h, f == SampleFormat::float32 ? 3 : 1);
  static const unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
  h.append(reinterpret_cast<const char*>(kGuidTail), sizeof kGuidTail);
  h += "data";
  put32(h, rf64 ? 0xffffffffu : static_cast<uint32_t>(data));
  return h;
}

}  // namespace render
