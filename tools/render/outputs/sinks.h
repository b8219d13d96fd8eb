// The outputs that take the rendered audio as it comes: the sound file, the levels and
// the loudness.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/render/engine/session_clock.h"
#include "tools/render/outputs/levels.h"
#include "tools/render/outputs/sound_output.h"

namespace render {

// The sound file, made when the session starts and finished by close().
class SoundFileSink final : public AudioSink {
 public:
  explicit SoundFileSink(SoundFile f) : f_(std::move(f)) {}
  ~SoundFileSink() override { close(nullptr); }
  bool open(std::string* error) override {
    w_ = wav_open(f_, error);
    return w_ != nullptr;
  }
  bool take(const float* frames, uint32_t count, std::string* error) override {
    return wav_write(w_, frames, count, error);
  }
  bool close(std::string* error) {
    std::string why;
    const bool ok = wav_close(w_, &why);
    w_ = nullptr;
    if (!ok && error != nullptr) *error = why;
    return ok;
  }

 private:
  SoundFile f_;
  WavOut* w_ = nullptr;
};

class LevelsSink final : public AudioSink {
 public:
  explicit LevelsSink(Levels& l) : l_(l) {}
  bool take(const float* frames, uint32_t count, std::string*) override {
    levels_add(l_, frames, count);
    return true;
  }

 private:
  Levels& l_;
};

// Frames [from, to) of the audio it is given, counted from its first, to `sinks`: the
// part of a session asked for (--from, --to), the rest dropped.
class PartSink final : public AudioSink {
 public:
  PartSink(std::vector<AudioSink*> sinks, uint32_t channels, uint64_t from, uint64_t to)
      : sinks_(std::move(sinks)), from_(from), to_(to), channels_(channels) {}
  bool open(std::string* error) override {
    for (AudioSink* s : sinks_)
      if (!s->open(error)) return false;
    return true;
  }
  bool take(const float* frames, uint32_t count, std::string* error) override {
    const uint64_t at = seen_;
    seen_ += count;
    const uint64_t a = std::max(at, from_), b = std::min(seen_, to_);
    if (b <= a) return true;
    const float* part = frames + size_t(a - at) * channels_;
    for (AudioSink* s : sinks_)
      if (!s->take(part, static_cast<uint32_t>(b - a), error)) return false;
    return true;
  }

 private:
  std::vector<AudioSink*> sinks_;
  uint64_t from_, to_, seen_ = 0;
  uint32_t channels_;
};

class LoudnessSink final : public AudioSink {
 public:
  explicit LoudnessSink(Loudness* m) : m_(m) {}
  bool take(const float* frames, uint32_t count, std::string*) override {
    loudness_add(m_, frames, count);
    return true;
  }

 private:
  Loudness* m_;
};

}  // namespace render
