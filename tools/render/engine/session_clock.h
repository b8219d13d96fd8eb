// How time passes in a session. Offline, the host renders the frames as fast as its
// sinks take them; in real time the host's output plays them on a device while the
// session waits for their time. An output with a clock of its own (a device written
// to directly) takes the second one's place.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace render {

// Where rendered audio goes: the sound file, the levels, the loudness.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Once the session is set up, before the first frames: a file is made only then.
  virtual bool open(std::string* /*error*/) { return true; }
  // `count` frames of interleaved float samples.
  virtual bool take(const float* frames, uint32_t count, std::string* error) = 0;
};

class SessionClock {
 public:
  virtual ~SessionClock() = default;
  virtual bool realtime() const = 0;
  // Before the provider is loaded: the host's output made ready for the session.
  virtual bool open(uint32_t rate, uint32_t channels, std::string* error) = 0;
  // The frames between the clock's steps; the session moves at most one at a time.
  virtual uint64_t step_frames(uint32_t rate) const = 0;
  // The session is set up: the clock starts (and its sinks open).
  virtual bool start(std::string* error) = 0;
  // Frames [from, to) pass: rendered into the sinks, or played while it waits.
  virtual bool advance(uint64_t from, uint64_t to, std::string* error) = 0;
  // Seconds since the start, for the callbacks' times: called from the timer thread.
  virtual double now_s() const = 0;
  // The session's end: what is held goes to the sinks, or (unless it failed) is
  // played out.
  virtual bool drain(bool failed, std::string* error) = 0;
  // After the provider is gone: the host's output may let its device go.
  virtual void close() = 0;
};

// The host's offline output on its virtual clock, which moves only as frames are
// rendered: what is due at a frame happens exactly there.
class OfflineClock final : public SessionClock {
 public:
  explicit OfflineClock(std::vector<AudioSink*> sinks) : sinks_(std::move(sinks)) {}
  bool realtime() const override { return false; }
  bool open(uint32_t rate, uint32_t channels, std::string* error) override;
  uint64_t step_frames(uint32_t rate) const override;
  bool start(std::string* error) override;
  bool advance(uint64_t from, uint64_t to, std::string* error) override;
  double now_s() const override;
  bool drain(bool failed, std::string* error) override;
  void close() override;

 private:
  bool take_batch(std::string* error);
  std::vector<AudioSink*> sinks_;
  uint32_t channels_ = 2;
  uint64_t batch_frames_ = 0, held_ = 0;
  std::vector<float> batch_;
};

// The host's real-time output on its device: the session sleeps until each step's
// frames are due and plays out what the device holds at the end.
class DeviceClock final : public SessionClock {
 public:
  bool realtime() const override { return true; }
  bool open(uint32_t rate, uint32_t channels, std::string* error) override;
  uint64_t step_frames(uint32_t rate) const override;
  bool start(std::string*) override {
    t0_ = std::chrono::steady_clock::now();
    return true;
  }
  bool advance(uint64_t from, uint64_t to, std::string* error) override;
  double now_s() const override;
  bool drain(bool failed, std::string* error) override;
  void close() override;

 private:
  uint32_t rate_ = 44100;
  std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
};

}  // namespace render
