// The two clocks a session runs on: the host's offline output and its real-time one.
#include "tools/render/engine/session_clock.h"

#include <thread>

#include "host/client.h"
#include "host/offline.h"
#include "tools/render/engine/scene_clock.h"

namespace render {
namespace {
// Offline, the frames between events are rendered in blocks on a 10 ms grid: the
// renderer's HRTF output depends on where its calls split, and this grid keeps a
// render of fixed voices byte for byte that of the benchmark's reference programs.
constexpr double kBlockS = 0.01;
// Rendered blocks gather in a batch of this many before they go to the sinks
// together: per call, the analysis and the writer cost about as much as a 10 ms
// block's samples do.
constexpr uint64_t kBlocksPerBatch = 10;
// Real time wakes at least this often, so that a signal and the progress line are
// seen.
constexpr double kRealTimeWakeS = 0.1;
// What the real-time device still holds when the session ends: it is played out
// before the device closes.
constexpr double kPlayOutS = 0.25;
}  // namespace

bool OfflineClock::open(uint32_t rate, uint32_t channels, std::string* error) {
  if (NUV_offline_open(rate, channels) != 1) {
    *error = tol32::last_error();
    return false;
  }
  channels_ = channels;
  batch_frames_ = step_frames(rate) * kBlocksPerBatch;
  batch_.assign(static_cast<size_t>(batch_frames_) * channels, 0.0f);
  return true;
}

bool OfflineClock::start(std::string* error) {
  for (AudioSink* s : sinks_)
    if (!s->open(error)) return false;
  return true;
}

uint64_t OfflineClock::step_frames(uint32_t rate) const { return frame_at(kBlockS, rate); }

bool OfflineClock::take_batch(std::string* error) {
  const auto n = static_cast<uint32_t>(held_);
  held_ = 0;
  if (n == 0) return true;
  for (AudioSink* s : sinks_)
    if (!s->take(batch_.data(), n, error)) return false;
  return true;
}

bool OfflineClock::advance(uint64_t from, uint64_t to, std::string* error) {
  const uint64_t n = to - from;  // at most a step
  if (held_ + n > batch_frames_ && !take_batch(error)) return false;
  if (NUV_offline_render(batch_.data() + size_t(held_) * channels_, static_cast<uint32_t>(n)) !=
      n) {
    *error = "the offline output stopped rendering";
    return false;
  }
  held_ += n;
  return true;
}

double OfflineClock::now_s() const { return double(NUV_offline_time_us()) / 1e6; }

bool OfflineClock::drain(bool, std::string* error) { return take_batch(error); }

// The provider is unloaded by now: closing the output lets the device go too.
void OfflineClock::close() { NUV_digital_handle_release(nullptr); }

bool DeviceClock::open(uint32_t rate, uint32_t, std::string*) {
  rate_ = rate;
  return true;
}

uint64_t DeviceClock::step_frames(uint32_t rate) const { return frame_at(kRealTimeWakeS, rate); }

bool DeviceClock::advance(uint64_t, uint64_t to, std::string*) {
  std::this_thread::sleep_until(t0_ + std::chrono::duration<double>(time_at(to, rate_)));
  return true;
}

double DeviceClock::now_s() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
}

bool DeviceClock::drain(bool failed, std::string*) {
  if (!failed) std::this_thread::sleep_for(std::chrono::duration<double>(kPlayOutS));
  return true;
}

void DeviceClock::close() { NUV_digital_handle_release(nullptr); }

}  // namespace render
