// The program of a scene: each voice bound to a provider voice at its start, set up
// and started, what moves sent every few milliseconds, statuses looked at while
// voices play, voices stopped at their end and their provider voices used again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/engine/automation.h"
#include "tools/render/engine/scene_clock.h"
#include "tools/render/engine/session.h"

namespace render {

class ScenePlayer final : public Program {
 public:
  // Plays the record's voices (record.told), which outlives the player.
  explicit ScenePlayer(const Scene& scene) : scene_(scene) {}

  bool begin(Session& s, std::string* error) override;
  uint64_t next_frame() const override { return queue_.next_frame(); }
  bool run(Session& s, uint64_t frame, std::string* error) override;
  void halt(Session& s, uint64_t frame) override;
  void end(Session& s) override;

 private:
  // A finished voice keeps its provider voice, stopped, until one is needed: the
  // provider's estimate of when a voice's data has played is never rewound, so a voice
  // bound again soon after a stop would report its end late by what was still queued.
  struct Playing {
    enum State { waiting, playing, finished } state = waiting;
    tol32::Sample h = nullptr;  // held while playing, and when finished until it is needed
    bool done_seen = false;
    uint64_t finished_frame = 0;
    Automation automation;  // while playing
  };

  bool handle(Session& s, const Event& e, std::string* error);
  bool start_voice(Session& s, size_t i, uint64_t frame, std::string* error);
  void finish_voice(Session& s, size_t i, uint64_t frame);
  void free_a_voice(Session& s, uint64_t frame);
  void automate_listener(Session& s, uint64_t frame);
  void automate_voice(Session& s, size_t i, uint64_t frame);
  void poll(Session& s, uint64_t frame);
  void take_callbacks(Session& s);
  uint64_t next_poll(uint64_t frame) const { return (frame / poll_step_ + 1) * poll_step_; }

  const Scene& scene_;
  EventQueue queue_;
  // The voices the loop touches: those holding a provider voice, and of them those
  // that play. Neither holds more than 16, so the loop's cost follows them, not the
  // scene.
  std::vector<Playing> voices_;  // per scene voice
  std::vector<size_t> held_, playing_;
  std::vector<int> callbacks_;  // per scene voice: end-of-sample callbacks come
  tol32::Object* listener_ = nullptr;
  Automation ear_moves_;
  uint64_t total_ = 0, poll_step_ = 1;
  uint32_t rate_ = 44100;
  bool polling_ = false;  // a poll is pending
};

}  // namespace render
