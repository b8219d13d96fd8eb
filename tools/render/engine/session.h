// A session: a source's calls made through the host and the provider on a clock,
// with one record kept of what the provider was told and what came back. The source
// says what to do when (a Program); the session loads the provider, moves the clock
// from one thing due to the next, and hands the audio to its sinks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/device.h"
#include "host/provider_api.h"
#include "tools/render/engine/scene_clock.h"
#include "tools/render/engine/session_clock.h"
#include "tools/render/engine/session_record.h"
#include "tools/render/scene/scene.h"

namespace render {

enum class RenderEnd { done, failed, interrupted };

// A device as it plays, for the watch.
struct DeviceNow {
  double done_s = 0, total_s = 0;
  uint32_t voices = 0;  // playing now
  NuvDeviceStatus device{};
  bool head = false;  // a head tracker is followed: its poses so far, and those ignored
  uint64_t head_poses = 0, head_malformed = 0;
};

// What the session tells as it goes, and asks: how far it is, and whether to stop.
class SessionWatch {
 public:
  virtual ~SessionWatch() = default;
  virtual void progress(double /*done_s*/, double /*total_s*/, bool /*playing*/) {}
  // In real time, ten times a second.
  virtual void playing(const DeviceNow& now) { progress(now.done_s, now.total_s, true); }
  virtual void progress_done() {}
  virtual bool stop_requested() { return false; }
};

struct SessionSettings {
  std::string provider;  // the provider library to load
  Speakers speakers = Speakers::stereo;
  std::string hrtf;  // the HRTF data set headphones run, by name; empty: the default
  uint32_t rate = 44100;
  uint64_t frames = 0;  // the session's length, as its program plays it
  // The part kept, frames [from, to) (to 0: the whole length): what comes before `from`
  // is rendered as the whole session renders it, its audio left out, so that the part
  // holds the samples the whole would from there on.
  uint64_t from = 0, to = 0;
  SessionWatch* watch = nullptr;
  uint64_t end() const { return to != 0 && to < frames ? to : frames; }
};

class Session;

// The HRTF data sets the renderer finds at `rate` Hz, the one it runs by default first.
std::vector<std::string> hrtf_data_sets(uint32_t rate);

// What a source has the session do: its calls to the provider, frame by frame.
class Program {
 public:
  virtual ~Program() = default;
  // With the provider loaded, before the clock starts. On failure it leaves the
  // provider as it found it.
  virtual bool begin(Session& s, std::string* error) = 0;
  // The next frame at which something is due; kNoFrame when nothing is.
  virtual uint64_t next_frame() const = 0;
  // Everything due at `frame`, the session's frame now.
  virtual bool run(Session& s, uint64_t frame, std::string* error) = 0;
  // The clock stopped at `frame`: what plays stops (before a device plays out).
  virtual void halt(Session& s, uint64_t frame) = 0;
  // The provider left as the session found it: voices released, deactivated, shut down.
  virtual void end(Session& s) = 0;
};

class Session {
 public:
  Session(const SessionSettings& settings, SessionClock& clock, SessionRecord& record)
      : settings_(settings), clock_(clock), record_(record) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs `program` from frame 0 to the session's length, or until it fails or is
  // stopped; `record` then holds what happened.
  RenderEnd run(Program& program, std::string* error);

  // For the program while it runs.
  const tol32::Api3D& api() const { return *api_; }
  SessionRecord& record() { return record_; }
  uint32_t rate() const { return settings_.rate; }
  uint64_t frames() const { return settings_.frames; }
  bool realtime() const { return clock_.realtime(); }
  // Activation and the speaker type, with what the output then says of itself kept
  // in the record. A note of the renderer's about the layout at activation is held
  // back: the session's speakers are set after it, which checks again.
  int32_t activate(int32_t on);
  void set_speaker_type(int32_t type);
  std::string activation_failure() const;  // why an activation failed, for the user
  // The end-of-sample callback to give the provider: its calls are kept, with the
  // client value they came with, until taken.
  tol32::EosCallback end_callback() const;
  std::vector<std::pair<double, uint64_t>> take_callbacks();

 private:
  // The session with the provider loaded: set up, the clock run, left as it was found.
  RenderEnd play(tol32::Provider& provider, Program& program, std::string* error);
  void note_output();
  SessionSettings settings_;
  SessionClock& clock_;
  SessionRecord& record_;
  std::unique_ptr<tol32::Api3D> api_;
};

}  // namespace render
