// openal_reference: renders the benchmark scene with OpenAL Soft alone, the ceiling
// of the full stack. Each mono WAV file plays in a loop from a 32768-byte ring that
// this program streams half by half, as the provider does; the sources stand round
// the listener as the render tool places unplaced voices; the loopback renders in
// 10 ms blocks and the result goes to a 16-bit WAV file through libsndfile, written
// in 64 KiB blocks as the render tool writes it. With --channels 4 or 6 it renders
// quad or 5.1 with OpenAL Soft's own panner, the sources at their places.
//
//   openal_reference [--hrtf] [--rate HZ] [--channels N] -d SECONDS -o OUT.wav a.wav ...
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/reference_source.h"
#include "bench/scene_programs.h"

// The mapping extension's flags word (experimental: not in the installed headers).
using ALbitfield = unsigned int;

namespace {
constexpr ALsizei kRingBytes = 32768;
constexpr ALsizei kHalfBytes = kRingBytes / 2;
constexpr double kBlockS = 0.01;                    // the render tool's block
constexpr int kBlocksPerService = 5;                // the cursor is looked at every 50 ms
constexpr ALbitfield kMapAccess = 0x1 | 0x2 | 0x4;  // read, write, persistent
constexpr double kPi = 3.14159265358979323846;

struct Voice {
  std::vector<int16_t> data;
  int rate = 0;
  size_t position = 0;  // bytes of data copied so far, modulo its length
  ALuint source = 0, buffer = 0;
  uint8_t* ring = nullptr;
  ALint last_cursor = 0;
  void fill(uint8_t* to);
};

using StorageFn = void(AL_APIENTRY*)(ALuint, ALenum, const ALvoid*, ALsizei, ALsizei, ALbitfield);
using MapFn = void*(AL_APIENTRY*)(ALuint, ALsizei, ALsizei, ALbitfield);

// Copies the next half's worth of the voice's data, looping over it.
void Voice::fill(uint8_t* to) {
  Voice& v = *this;
  const auto* from = reinterpret_cast<const uint8_t*>(v.data.data());
  const size_t length = v.data.size() * 2;
  size_t left = kHalfBytes;
  while (left > 0) {
    const size_t n = std::min(left, length - v.position);
    std::memcpy(to, from + v.position, n);
    to += n;
    left -= n;
    v.position = (v.position + n) % length;
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::SceneArgs args;
  if (!bench::parse_scene_args("openal_reference", argc, argv, &args)) return 1;
  const bool hrtf = args.hrtf;
  const int rate = args.rate;
  const int channels = args.channels;
  // Stereo without HRTF is placed by the renderer's pan; the rest by OpenAL Soft.
  const bool pan = !hrtf && channels == 2;
  const double seconds = args.seconds;
  std::vector<Voice> voices = bench::take_voices<Voice>(args);

  ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
  if (device == nullptr) {
    std::fprintf(stderr, "openal_reference: no loopback device\n");
    return 2;
  }
  const std::vector<ALCint> attributes = reference::device_attributes(rate, hrtf, channels);
  ALCcontext* context = alcCreateContext(device, attributes.data());
  if (context == nullptr || alcMakeContextCurrent(context) == ALC_FALSE) {
    std::fprintf(stderr, "openal_reference: no context\n");
    return 2;
  }
  ALCint status = ALC_HRTF_DISABLED_SOFT;
  alcGetIntegerv(device, ALC_HRTF_STATUS_SOFT, 1, &status);
  if (hrtf && status != ALC_HRTF_ENABLED_SOFT) {
    std::fprintf(stderr, "openal_reference: HRTF unavailable (status %d)\n", status);
    return 2;
  }
  reference::configure_context(pan);
  const auto storage = reinterpret_cast<StorageFn>(alGetProcAddress("alBufferStorageSOFT"));
  const auto map = reinterpret_cast<MapFn>(alGetProcAddress("alMapBufferSOFT"));
  if (storage == nullptr || map == nullptr) {
    std::fprintf(stderr, "openal_reference: no buffer mapping\n");
    return 2;
  }

  // Unplaced voices stand round the listener, 3 units away, as the render tool puts them.
  for (size_t i = 0; i < voices.size(); ++i) {
    Voice& v = voices[i];
    alGenSources(1, &v.source);
    alGenBuffers(1, &v.buffer);
    std::vector<uint8_t> first(kRingBytes);
    v.fill(first.data());
    v.fill(first.data() + kHalfBytes);
    storage(v.buffer, AL_FORMAT_MONO16, first.data(), kRingBytes, v.rate, kMapAccess);
    v.ring = static_cast<uint8_t*>(map(v.buffer, 0, kRingBytes, kMapAccess));
    const double a = 2 * kPi * double(i) / double(voices.size()) + kPi / 4;
    reference::configure_source(v.source, v.buffer, float(3 * std::sin(a)), 0,
                                float(3 * std::cos(a)), pan);
    alSourcePlay(v.source);
  }
  if (alGetError() != AL_NO_ERROR || voices.back().ring == nullptr) {
    std::fprintf(stderr, "openal_reference: the sources could not be set up\n");
    return 2;
  }

  bench::OutWav wav = bench::open_stereo_wav("openal_reference", args.output, rate, channels);
  if (wav.sf == nullptr) return 2;

  const auto frames = static_cast<ALCsizei>(rate * kBlockS);
  const auto blocks = static_cast<long>(std::ceil(seconds / kBlockS));
  std::vector<float> block(static_cast<size_t>(frames) * static_cast<size_t>(channels));
  for (long b = 0; b < blocks; ++b) {
    alcRenderSamplesSOFT(device, block.data(), frames);
    sf_writef_float(wav.sf, block.data(), frames);
    if ((b + 1) % kBlocksPerService != 0) continue;
    for (Voice& v : voices) reference::refill_behind_cursor(v, kHalfBytes);
  }
  if (!bench::close_wav(wav)) {
    std::fprintf(stderr, "openal_reference: cannot finish %s\n", args.output.c_str());
    return 2;
  }
  reference::close_all(voices, device, context);
  return 0;
}
