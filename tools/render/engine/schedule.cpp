// Which voices hold one of the provider's 16 voices when: a voice holds one from its
// start until its data has played out (loops counted) or it is stopped.
#include "tools/render/engine/schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace render {
namespace {
// The provider reports a voice done up to a stream period after its data has played,
// and the render loop looks at the status every 100 ms.
constexpr double kReleaseLagS = 0.25;

std::string where(const Voice& v) {
  return "voice \"" + v.name + "\"" + (v.line > 0 ? " (line " + std::to_string(v.line) + ")" : "");
}
}  // namespace

double playing_time_s(double length_s, double loop_start_s, double loop_end_s, double offset_s,
                      int32_t loops, double data_rate, double playback_rate) {
  if (loops == 0) return HUGE_VAL;
  const double offset = std::min(offset_s, length_s);
  double played = length_s - offset;
  if (loops > 1) {
    const double loop_end = loop_end_s < 0 ? length_s : std::min(loop_end_s, length_s);
    const double loop_start = std::min(loop_start_s, loop_end);
    played = std::max(0.0, loop_end - offset) + (loops - 2) * (loop_end - loop_start) +
             (length_s - loop_start);
  }
  return played * data_rate / playback_rate;
}

double time_to_play_s(const Track& hz, double data_rate, double data_s) {
  if (!std::isfinite(data_s)) return HUGE_VAL;
  if (hz.keys.empty()) return data_s * data_rate / (hz.value > 0 ? hz.value : data_rate);
  // The frames to play, against the rate's integral: held before the first key frame
  // and after the last, a straight line between them.
  double left = data_s * data_rate, t = 0, rate = hz.keys.front().second;
  for (const auto& [key_t, key_rate] : hz.keys) {
    const double span = key_t - t;
    const double slope = span > 0 ? (key_rate - rate) / span : 0;
    const double area = (rate + key_rate) / 2 * span;
    if (area >= left) {
      // rate x + slope x^2 / 2 = left, in the form that loses nothing when slope is small.
      const double x = 2 * left / (rate + std::sqrt(std::max(0.0, rate * rate + 2 * slope * left)));
      return t + std::clamp(x, 0.0, span);
    }
    left -= area;
    t = key_t;
    rate = key_rate;
  }
  return t + left / rate;
}

double voice_end_s(const Voice& v, double duration_s) {
  const double start = v.path.start_s;
  double end = duration_s;
  if (v.loops != 0) {
    const double bps = v.bits / 8.0;
    const double total = double(v.bytes()) / bps / v.rate;  // seconds at the data's rate
    end = start +
          time_to_play_s(
              v.playback_rate, v.rate,
              playing_time_s(total, v.loop_start_s, v.loop_end_s, v.offset_s, v.loops, 1, 1)) +
          kReleaseLagS;
  }
  if (v.stop_s >= 0) end = std::min(end, start + v.stop_s);
  return end;
}

double voice_heard_until_s(const Voice& v, double duration_s) {
  double end = duration_s;
  if (v.loops != 0) {
    const double total = double(v.bytes()) / (v.bits / 8.0) / v.rate;
    end = std::min(
        end, v.path.start_s + time_to_play_s(v.playback_rate, v.rate,
                                             playing_time_s(total, v.loop_start_s, v.loop_end_s,
                                                            v.offset_s, v.loops, 1, 1)));
  }
  if (v.stop_s >= 0) end = std::min(end, v.path.start_s + v.stop_s);
  return std::max(end, std::min(v.path.start_s, duration_s));
}

bool check_concurrency(const Scene& scene, std::string* error) {
  struct Event {
    double t;
    int delta;  // +1 start, -1 end; ends sort first at the same time
    size_t voice;
  };
  std::vector<Event> events;
  for (size_t i = 0; i < scene.voices.size(); ++i) {
    const Voice& v = scene.voices[i];
    if (v.path.start_s >= scene.duration_s) continue;
    events.push_back({v.path.start_s, +1, i});
    events.push_back({voice_end_s(v, scene.duration_s), -1, i});
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return a.t != b.t ? a.t < b.t : a.delta < b.delta;
  });
  int playing = 0;
  for (const Event& e : events) {
    playing += e.delta;
    if (playing > kMaxConcurrentVoices) {
      char t[32];
      std::snprintf(t, sizeof t, "%.2f s", e.t);
      *error = where(scene.voices[e.voice]) + " would be the 17th voice playing at " + t +
               ": at most 16 play at once (start it later, or stop another voice earlier)";
      return false;
    }
  }
  return true;
}

}  // namespace render
