// The scene clock in frames, and the events pending on it in order of time.
#include "tools/render/engine/scene_clock.h"

#include <algorithm>
#include <cmath>

namespace render {
namespace {
// Heap order: the earliest frame on top, then the kind, then the voice.
bool later(const Event& a, const Event& b) {
  if (a.frame != b.frame) return a.frame > b.frame;
  if (a.kind != b.kind) return a.kind > b.kind;
  return a.voice > b.voice;
}
}  // namespace

uint64_t frame_at(double t_s, uint32_t rate) {
  if (!(t_s > 0)) return 0;
  const double f = std::round(t_s * rate);
  return f >= 1.8e19 ? kNoFrame : static_cast<uint64_t>(f);
}

double time_at(uint64_t frame, uint32_t rate) { return double(frame) / rate; }

uint64_t frame_at_us(uint64_t us, uint32_t rate) {
  // Whole seconds and the rest apart: us x rate overflows 64 bits from about 27 hours
  // at 192 kHz on.
  const uint64_t seconds = us / 1000000, rest = us % 1000000;
  if (seconds > (kNoFrame - rate) / rate) return kNoFrame;
  return seconds * rate + (rest * rate + 999999) / 1000000;
}

void EventQueue::push(const Event& e) {
  heap_.push_back(e);
  std::push_heap(heap_.begin(), heap_.end(), later);
}

void EventQueue::pop() {
  std::pop_heap(heap_.begin(), heap_.end(), later);
  heap_.pop_back();
}

}  // namespace render
