// How time passes in a session. Offline, the host renders the frames as fast as its
// sinks take them; in real time the host's output plays them on a device while the
// session waits for their time. An output with a clock of its own (a device written
// to directly) takes the second one's place.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <string>
#include <vector>

#include "host/device.h"
#include "platform/host_api.h"

namespace render {

class Session;
class Program;
class HeadTracker;
class SessionWatch;
enum class RenderEnd;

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
  // A clock whose device asks for the frames runs the program itself (run: how it
  // ended, and `at` the frames played); the others leave the loop to the session,
  // stepping them with advance.
  virtual bool drives() const { return false; }
  virtual RenderEnd run(Session& s, Program& program, SessionWatch& watch, uint64_t* at,
                        std::string* error);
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

// The host's real-time output on its device, opened before the session (the device's
// rate and layout are the session's). The device asks for frames: the program's calls
// are made on the device's own thread between the pieces of the render, each at its
// exact frame, on the grid an offline render has, and the rendered frames go to the
// sinks there; the provider's timers run on the wall clock. The session's thread only
// waits, waking ten times a second for the watch, a stop and a device that failed.
class DeviceClock final : public SessionClock {
 public:
  explicit DeviceClock(std::vector<AudioSink*> sinks) : sinks_(std::move(sinks)) {}
  bool realtime() const override { return true; }
  bool open(uint32_t rate, uint32_t channels, std::string* error) override;
  uint64_t step_frames(uint32_t rate) const override;
  bool start(std::string* error) override;
  bool advance(uint64_t, uint64_t, std::string*) override { return true; }
  bool drives() const override { return true; }
  RenderEnd run(Session& s, Program& program, SessionWatch& watch, uint64_t* at,
                std::string* error) override;
  // Seconds of the session heard by now.
  double now_s() const override;
  bool drain(bool failed, std::string* error) override;
  void close() override;
  // The device as it was when the session's clock stopped.
  const NuvDeviceStatus& last_status() const { return last_; }
  uint64_t head_poses() const { return poses_.load(); }
  uint64_t head_malformed() const { return malformed_.load(); }
  // Before the session: the listener follows `tracker`'s poses, turned (and moved, with
  // `moves`) within a 5 ms piece of each.
  void follow(HeadTracker* tracker, bool moves) {
    tracker_ = tracker;
    moves_ = moves;
  }

 private:
  enum State : int { running, done, failed };
  static uint32_t KEV_CALL on_due(void* self, uint64_t frame);
  static void KEV_CALL on_rendered(void* self, const float* frames, uint32_t count);
  uint32_t due(uint64_t frame);
  void rendered(const float* frames, uint32_t count);
  void finish(State how);
  uint32_t voices_playing(uint64_t at) const;
  void send_pose(uint64_t at);

  std::vector<AudioSink*> sinks_;
  uint32_t rate_ = 44100;
  uint64_t step_ = 441, total_ = 0, count_step_ = 4410;
  // Set before the device's clock is, read by its thread.
  Session* session_ = nullptr;
  Program* program_ = nullptr;
  // The device's thread's own.
  uint64_t sunk_ = 0, counted_at_ = UINT64_MAX;
  bool based_ = false;
  std::string error_;  // read once the clock is taken away
  // Shared with the session's thread and the timer thread.
  std::atomic<uint64_t> base_{UINT64_MAX};  // the device's frame at the session's frame 0
  std::atomic<uint64_t> at_{0};             // the session's frames rendered
  std::atomic<uint32_t> voices_{0};
  std::atomic<int> state_{running};
  uint64_t ended_at_ = 0;  // the device's frames rendered when the session's clock stopped
  NuvDeviceStatus last_{};
  HeadTracker* tracker_ = nullptr;  // polled on the device's thread
  bool moves_ = false;
  std::atomic<uint64_t> poses_{0}, malformed_{0};
  uint32_t latency_us_ = 0;  // the last the device reported while the session played
  std::mutex m_;
  std::condition_variable wake_;
};

}  // namespace render
