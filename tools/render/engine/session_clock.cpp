// The two clocks a session runs on: the host's offline output and its real-time one.
#include "tools/render/engine/session_clock.h"

#include <thread>

#include <algorithm>

#include "host/client.h"
#include "host/device.h"
#include "host/offline.h"
#include "tools/render/engine/scene_clock.h"
#include "tools/render/engine/session.h"
#include "tools/render/engine/facing.h"
#include "tools/render/engine/head_tracker.h"
#include "tools/render/engine/session_record.h"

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
constexpr double kHeadStepS = 0.005;
constexpr double kLongestPlayOutS = 2.25;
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

RenderEnd SessionClock::run(Session&, Program&, SessionWatch&, uint64_t*, std::string* error) {
  *error = "this clock does not run a program";
  return RenderEnd::failed;
}

// The device was opened before the session (the tool opens it first, so that its rate
// and layout are the session's): it must be the one the session was made for.
bool DeviceClock::open(uint32_t rate, uint32_t channels, std::string* error) {
  NuvDeviceStatus st{};
  if (NUV_device_status(&st) != 1) {
    *error = "no audio device is open to play on";
    return false;
  }
  if (st.rate != rate || st.channels != channels) {
    *error = "the audio device " + std::string(st.name) + " plays " + std::to_string(st.channels) +
             " channels at " + std::to_string(st.rate) + " Hz, not the session's " +
             std::to_string(channels) + " at " + std::to_string(rate);
    return false;
  }
  rate_ = rate;
  // A tracked head is followed within a 5 ms piece, as automation is sent.
  step_ = tracker_ != nullptr ? frame_at(kHeadStepS, rate) : step_frames(rate);
  count_step_ = frame_at(kRealTimeWakeS, rate);
  return true;
}

uint64_t DeviceClock::step_frames(uint32_t rate) const { return frame_at(kBlockS, rate); }

bool DeviceClock::start(std::string* error) {
  for (AudioSink* s : sinks_)
    if (!s->open(error)) return false;
  return true;
}

uint32_t KEV_CALL DeviceClock::on_due(void* self, uint64_t frame) {
  return static_cast<DeviceClock*>(self)->due(frame);
}
void KEV_CALL DeviceClock::on_rendered(void* self, const float* frames, uint32_t count) {
  static_cast<DeviceClock*>(self)->rendered(frames, count);
}

void DeviceClock::finish(State how) {
  {
    const std::lock_guard<std::mutex> hold(m_);
    state_.store(how);
  }
  wake_.notify_all();
}

// The record's voices heard at `at`: a walk over them, made ten times a second.
uint32_t DeviceClock::voices_playing(uint64_t at) const {
  const double t = time_at(at, rate_);
  uint32_t n = 0;
  for (const Played& p : session_->record().played) n += p.heard() && p.from_s <= t && t < p.to_s;
  return n;
}

// On the device's thread, before each piece: what is due at the session's frame now,
// then the frames to the next thing due or the next line of the grid.
uint32_t DeviceClock::due(uint64_t frame) {
  if (state_.load(std::memory_order_relaxed) != running) return 0;
  if (!based_) {
    based_ = true;
    base_.store(frame);
  }
  const uint64_t at = frame - base_.load(std::memory_order_relaxed);
  at_.store(at);
  const bool ran = program_->next_frame() <= at;
  if (ran && !program_->run(*session_, at, &error_)) {
    finish(failed);
    return 0;
  }
  // The tracker's pose wins over what the program sent the listener, and holds.
  if (tracker_ != nullptr) {
    const bool fresh = tracker_->poll();
    if (tracker_->has_pose() && (fresh || ran)) send_pose(at);
    poses_.store(tracker_->poses(), std::memory_order_relaxed);
    malformed_.store(tracker_->malformed(), std::memory_order_relaxed);
  }
  if (at / count_step_ != counted_at_) {
    counted_at_ = at / count_step_;
    voices_.store(voices_playing(at), std::memory_order_relaxed);
  }
  if (at >= total_) {
    finish(done);
    return 0;
  }
  const uint64_t until = std::min({program_->next_frame(), total_, (at / step_ + 1) * step_});
  return static_cast<uint32_t>(until - at);
}

// The head turns (and moves) within the scene's listener, as a head on a body does: its
// pose is in the axes of the way the scene's listener faces at `at`, from where it stands.
void DeviceClock::send_pose(uint64_t at) {
  const tol32::Api3D& api = session_->api();
  tol32::Object* listener = api.open_listener();
  const HeadPose& p = tracker_->pose();
  const Scene& scene = session_->record().told;
  const double t = time_at(at, rate_);
  const Orientation body = listener_facing(scene, t);
  const Vec front = in_listener_axes(body, p.front), up = in_listener_axes(body, p.up);
  api.set_orientation(listener, float(front.x), float(front.y), float(front.z), float(up.x),
                      float(up.y), float(up.z));
  if (moves_) {
    const Vec stands = position_at(scene.listener.path, t);
    const Vec offset = in_listener_axes(body, p.position);
    api.set_position(listener, float(stands.x + offset.x), float(stands.y + offset.y),
                     float(stands.z + offset.z));
  }
}

// On the device's thread, after each piece: the session's frames to the sinks.
void DeviceClock::rendered(const float* frames, uint32_t count) {
  if (!based_ || sunk_ >= total_ || state_.load(std::memory_order_relaxed) != running) return;
  const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, total_ - sunk_));
  for (AudioSink* s : sinks_)
    if (std::string why; !s->take(frames, n, &why) && error_.empty()) error_ = why;
  sunk_ += n;
}

RenderEnd DeviceClock::run(Session& s, Program& program, SessionWatch& watch, uint64_t* at,
                           std::string* error) {
  session_ = &s;
  program_ = &program;
  total_ = s.frames();
  const NuvDeviceClock clock{this, &DeviceClock::on_due, &DeviceClock::on_rendered};
  if (NUV_device_set_clock(&clock) != 1) {
    *error = "the audio device closed before the session began";
    return RenderEnd::failed;
  }
  RenderEnd end = RenderEnd::done;
  const auto wake = std::chrono::duration<double>(kRealTimeWakeS);
  DeviceNow now;
  now.total_s = time_at(total_, rate_);
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(m_);
      wake_.wait_for(hold, wake, [this] { return state_.load() != running; });
    }
    if (state_.load() != running) break;
    if (watch.stop_requested()) {
      end = RenderEnd::interrupted;
      break;
    }
    if (NUV_device_status(&now.device) == 1 && now.device.playing == 0) {
      char why[1024] = "";
      NUV_output_failure(why, sizeof why);
      *error = why[0] != '\0' ? why : "the audio device stopped playing";
      end = RenderEnd::failed;
      break;
    }
    if (now.device.latency_us != 0) latency_us_ = now.device.latency_us;
    now.done_s = time_at(at_.load(), rate_);
    now.voices = voices_.load(std::memory_order_relaxed);
    now.head = tracker_ != nullptr;
    now.head_poses = poses_.load(std::memory_order_relaxed);
    now.head_malformed = malformed_.load(std::memory_order_relaxed);
    watch.playing(now);
  }
  // No call of the clock's runs once this returns: the program is the session's again.
  NUV_device_set_clock(nullptr);
  NUV_device_position(&ended_at_, nullptr);
  NUV_device_status(&last_);
  if (last_.latency_us == 0) last_.latency_us = latency_us_;
  if (state_.load() == failed) {
    *error = error_;
    end = RenderEnd::failed;
  } else if (end == RenderEnd::done && !error_.empty()) {
    *error = error_;
    end = RenderEnd::failed;
  }
  *at = std::min(at_.load(), total_);
  return end;
}

double DeviceClock::now_s() const {
  const uint64_t base = base_.load();
  uint64_t heard = 0;
  if (base == UINT64_MAX || NUV_device_position(nullptr, &heard) != 1 || heard < base) return 0;
  return time_at(heard - base, rate_);
}

// A session that ended plays out: what it rendered is heard before the device closes,
// and the play-out time at least passes (at most the longest latency a device has). A
// session that failed or was stopped ends at once.
bool DeviceClock::drain(bool failed, std::string*) {
  if (failed || state_.load() != done) return true;
  const auto t0 = std::chrono::steady_clock::now();
  const auto least = t0 + std::chrono::duration<double>(kPlayOutS);
  const auto most = t0 + std::chrono::duration<double>(kLongestPlayOutS);
  for (uint64_t heard = 0;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= most) break;
    if (now >= least && (NUV_device_position(nullptr, &heard) != 1 || heard >= ended_at_)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void DeviceClock::close() { NUV_digital_handle_release(nullptr); }

}  // namespace render
