// When what a voice (or the listener) automates changes: spans of frames in which a
// quantity moves, from a key frame (or the voice's start) to the next. Outside its
// spans a quantity holds its value and nothing about it is sent.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/render/scene/scene.h"

namespace render {

// kCone: which way a cone points; kConeShape: its angles and outside volume; kFacing:
// the listener's front and up.
enum Automated : uint8_t {
  kVolume = 1,
  kObstruction = 2,
  kOcclusion = 4,
  kPlace = 8,
  kCone = 16,
  kRate = 32,
  kConeShape = 64,
  kFacing = 128,
};
struct Span {
  uint64_t from = 0, to = 0;  // frames: round(start), the first at or after the end
  uint8_t what = 0;           // Automated bits
};
struct Automation {
  std::vector<Span> spans;
  uint64_t step = 1;  // frames between updates while something moves
};
inline constexpr double kAutomationStepS = 0.005;  // updates at least this often
Automation automation_of(const Voice& v, uint32_t rate);
// The listener's: its path, and its facing while it turns (looking at a voice, while
// either moves).
Automation listener_automation(const Scene& scene, uint32_t rate);
// The frame after `frame` at which to send again: every `step` frames within a span
// and at its end, else the start of the next span; kNoFrame when nothing moves later.
uint64_t next_update(const Automation& a, uint64_t frame);
// The quantities to send at `frame`: those whose span holds it, its end included.
uint8_t due_at(const Automation& a, uint64_t frame);

}  // namespace render
