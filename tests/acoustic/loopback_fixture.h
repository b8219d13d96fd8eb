// A loopback renderer device with the DirectSound stand-in on it, and measurements
// of what it renders: per-channel RMS and the frequency of a tone.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsound/openal/openal_dsound.h"

namespace acoustic {

// Opens a loopback device for each test, hands out voice buffers on it and turns rendered output
// into numbers. A test usually takes a buffer from voice(), may fill it with fill_sine(), plays it
// and calls render(), whose Rendered result measures level and pitch. The fixture owns the device,
// the primary buffer, the listener and the voices, and open() replaces the whole set, so pointers
// obtained earlier must not be used after it.
inline constexpr double kPi = 3.14159265358979323846;
inline constexpr uint32_t kRate = 44100;
// Holds 16384 frames of 16-bit mono, about 0.74 s at 22050.
inline constexpr uint32_t kRingBytes = 32768;
inline constexpr DWORD kVoiceFlags = DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRL3D | DSBCAPS_CTRLFREQUENCY |
                                     DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2 |
                                     DSBCAPS_MUTE3DATMAXDISTANCE;

// The derived fields follow from rate and bits: 22050 at 16 bits gives a 2-byte frame and 44100
// bytes per second.
inline WAVEFORMATEX mono_format(uint32_t rate, uint16_t bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = bits / 8;
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

// A tone with a whole number of periods in the 16-bit ring, so the loop is seamless.
inline double ring_tone(uint32_t rate, double near_hz) {
  // Rounds to whole periods per ring: 1000 Hz at 22050 is 743.04 periods, so 743 are used and the
  // tone becomes about 999.95 Hz.
  const double frames = kRingBytes / 2.0;
  return std::round(near_hz * frames / rate) * rate / frames;
}

// A Butterworth filter of even order as a cascade of biquads (bilinear transform).
class Butterworth {
 public:
  Butterworth(int order, double corner_hz, double rate, bool high) {
    const double k = std::tan(kPi * corner_hz / rate);
    for (int i = 0; i < order / 2; ++i) {
      const double q = 1 / (2 * std::sin(kPi * (2 * i + 1) / (2.0 * order)));
      const double norm = 1 / (1 + k / q + k * k);
      Stage s;
      s.b0 = high ? norm : k * k * norm;
      s.b1 = high ? -2 * s.b0 : 2 * s.b0;
      s.b2 = s.b0;
      s.a1 = 2 * (k * k - 1) * norm;
      s.a2 = (1 - k / q + k * k) * norm;
      stages_.push_back(s);
    }
  }
  double operator()(double x) {
    for (Stage& s : stages_) {
      const double y = s.b0 * x + s.z1;
      s.z1 = s.b1 * x - s.a1 * y + s.z2;
      s.z2 = s.b2 * x - s.a2 * y;
      x = y;
    }
    return x;
  }

 private:
  struct Stage {
    double b0, b1, b2, a1, a2, z1 = 0, z2 = 0;
  };
  std::vector<Stage> stages_;
};

struct Rendered {
  std::vector<float> samples;
  uint32_t channels = 2;
  size_t frames() const { return samples.size() / channels; }
  double rms(uint32_t ch, size_t from = 0, size_t to = SIZE_MAX) const {
    to = std::min(to, frames());
    double sum = 0;
    for (size_t i = from; i < to; ++i)
      sum += double(samples[i * channels + ch]) * samples[i * channels + ch];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
  }
  // The peak of one channel's band from `low_hz` to `high_hz` from frame `from` on,
  // the filters having run from the start: steep enough (12th order below, 8th
  // above) that a 1 kHz tone leaves nothing measurable in a band from 2.5 kHz.
  // The frame where it peaks in *at.
  double band_peak(uint32_t ch, double low_hz, double high_hz, size_t from,
                   size_t* at = nullptr) const {
    Butterworth high(12, low_hz, kRate, true), low(8, high_hz, kRate, false);
    double peak = 0;
    for (size_t i = 0; i < frames(); ++i) {
      const double y = std::fabs(low(high(samples[i * channels + ch])));
      if (i < from || y <= peak) continue;
      peak = y;
      if (at != nullptr) *at = i;
    }
    return peak;
  }
  double peak(uint32_t ch, size_t from = 0) const {
    double p = 0;
    for (size_t i = from; i < frames(); ++i)
      p = std::max(p, double(std::fabs(samples[i * channels + ch])));
    return p;
  }
  void append(const Rendered& more) {
    samples.insert(samples.end(), more.samples.begin(), more.samples.end());
  }
  // Mean frequency from the zero crossings (rising, interpolated) of one channel.
  double frequency(uint32_t ch, size_t from = 0) const {
    double first = -1, last = -1;
    int count = 0;
    for (size_t i = from + 1; i < frames(); ++i) {
      const float a = samples[(i - 1) * channels + ch], b = samples[i * channels + ch];
      if (a < 0 && b >= 0) {
        const double t = double(i - 1) + a / double(a - b);
        if (first < 0) first = t;
        last = t;
        ++count;
      }
    }
    return count > 1 ? (count - 1) * double(kRate) / (last - first) : 0.0;
  }
};

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override { open(kRate, 2); }
  void TearDown() override { close(); }

  void open(uint32_t rate, uint32_t channels) {
    close();
    std::string error;
    ds_ = dsal::open_direct_sound({true, rate, channels}, &error);
    ASSERT_NE(ds_, nullptr) << error;
    DSBUFFERDESC desc{kBufferDescSize, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr};
    ASSERT_EQ(ds_->CreateSoundBuffer(&desc, &primary_, nullptr), DS_OK);
    ASSERT_EQ(
        primary_->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener_)),
        DS_OK);
  }
  void close() {
    for (auto* b3 : buffers3d_) b3->Release();
    for (auto* b : buffers_) b->Release();
    buffers3d_.clear();
    buffers_.clear();
    if (listener_ != nullptr) listener_->Release();
    if (primary_ != nullptr) primary_->Release();
    if (ds_ != nullptr) ds_->Release();
    listener_ = nullptr;
    primary_ = nullptr;
    ds_ = nullptr;
  }

  // A voice buffer as the provider makes it; its 3D interface in *b3 when asked.
  IDirectSoundBuffer* voice(IDirectSound3DBuffer** b3 = nullptr, uint32_t rate = 22050,
                            uint16_t bits = 16, DWORD flags = kVoiceFlags) {
    WAVEFORMATEX f = mono_format(rate, bits);
    DSBUFFERDESC desc{kBufferDescSize, flags, kRingBytes, 0, &f};
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
    if (b == nullptr) return nullptr;
    // The list keeps the creation reference, so a test must not release the returned buffer beyond
    // the references it added itself.
    buffers_.push_back(b);
    if (b3 != nullptr) {
      *b3 = nullptr;
      EXPECT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(b3)), DS_OK);
      if (*b3 != nullptr) buffers3d_.push_back(*b3);
    }
    return b;
  }

  // Fills the whole 16-bit ring with a sine of `hz` at `amplitude`.
  static void fill_sine(IDirectSoundBuffer* b, uint32_t rate, double hz, double amplitude) {
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    ASSERT_EQ(b->Lock(0, kRingBytes, &p1, &n1, &p2, &n2, 0), DS_OK);
    ASSERT_EQ(n1, kRingBytes);
    auto* s = static_cast<int16_t*>(p1);
    for (DWORD i = 0; i < n1 / 2; ++i)
      s[i] = static_cast<int16_t>(
          std::lround(32767.0 * amplitude * std::sin(2 * kPi * hz * i / rate)));
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  }

  Rendered render(size_t frames) {
    Rendered r;
    // The device reports its own channel count, which sizes the buffer: 8820 frames on six
    // channels need 52920 floats.
    r.channels = dsal::render_channels(ds_);
    r.samples.assign(frames * r.channels, 0.0f);
    EXPECT_TRUE(dsal::render(ds_, r.samples.data(), static_cast<uint32_t>(frames)));
    return r;
  }

  IDirectSound* ds_ = nullptr;
  IDirectSoundBuffer* primary_ = nullptr;
  IDirectSound3DListener* listener_ = nullptr;
  std::vector<IDirectSoundBuffer*> buffers_;
  std::vector<IDirectSound3DBuffer*> buffers3d_;
};

}  // namespace acoustic
