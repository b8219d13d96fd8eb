// The scene clock in frames, and the events pending on it in order of time.
#pragma once

#include <cstdint>
#include <vector>

namespace render {

// Scene time is frames rendered over the rate, never a sum of rounded block lengths:
// what is due at t seconds lands on frame round(t x rate), and a render of D seconds
// is round(D x rate) frames long.
uint64_t frame_at(double t_s, uint32_t rate);
double time_at(uint64_t frame, uint32_t rate);
inline constexpr uint64_t kNoFrame = UINT64_MAX;
// The first frame at or after `us` microseconds; kNoFrame where that is beyond any.
uint64_t frame_at_us(uint64_t us, uint32_t rate);

// What the render loop does at a frame, in the order it does it when several fall on
// one frame: stops free provider voices before starts take them.
struct Event {
  uint64_t frame = 0;
  enum Kind : uint8_t { stop, poll, start, listener, automate } kind = stop;
  uint32_t voice = 0;  // the scene voice (stop, start, automate)
};
// The pending events, earliest first (ties in the order of Kind, then voice).
class EventQueue {
 public:
  void push(const Event& e);
  const Event& top() const { return heap_.front(); }
  void pop();
  bool empty() const { return heap_.empty(); }
  uint64_t next_frame() const { return heap_.empty() ? kNoFrame : heap_.front().frame; }

 private:
  std::vector<Event> heap_;
};

}  // namespace render
