// The voices a recorded session told the provider of, in the scene's terms: a voice
// each time a sound started on one of the pool's voices, with the places, volumes and
// distances it was sent while it played, and the listener's path. It follows the calls
// as they were recorded, so it tells the same whether the calls are replayed or not.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/render/engine/session_record.h"
#include "trace/reader.h"

namespace render {

// Which way the listener faced, as sent: front and up.
struct Pose {
  Vec front, up;
};

// Key frames from values sent one after another, thinned: a key is left out when it,
// and every key left out since the last one kept, lie within `tolerance` of the
// straight line from that key to the new one. A line keeps its two ends, a place sent
// again and again its first and last, a circle of 4 m about one key per 0.15 radians.
template <class V>
class KeyFrames {
 public:
  using Key = std::pair<double, V>;
  void add(std::vector<Key>& keys, double t_s, const V& v, double tolerance) {
    if (!keys.empty() && t_s <= keys.back().first) {
      keys.back().second = v;  // times rise: a key at the same time replaces the last
      return;
    }
    if (keys.size() >= 2 && same(keys.back().second, v) && same(keys[keys.size() - 2].second, v)) {
      keys.back().first = t_s;  // the same again: the last key moves on, nothing to check
      return;
    }
    if (keys.size() >= 2 && left_out_.size() < kMostLeftOut) {
      const Key& from = keys[keys.size() - 2];
      bool near = off(from, keys.back(), t_s, v) < tolerance;
      for (size_t i = 0; near && i < left_out_.size(); ++i)
        near = off(from, left_out_[i], t_s, v) < tolerance;
      if (near) {
        left_out_.push_back(keys.back());
        keys.back() = {t_s, v};
        return;
      }
    }
    left_out_.clear();
    keys.emplace_back(t_s, v);
  }

 private:
  static constexpr size_t kMostLeftOut = 64;  // then a key is kept: the check stays cheap
  // How far `b` lies from where the line from `a` to (tc, c) is at b's time.
  static double off(const Key& a, const Key& b, double tc, const V& c) {
    const double u = tc > a.first ? (b.first - a.first) / (tc - a.first) : 1;
    return distance(b.second, a.second, c, u);
  }
  static bool same(double a, double b) { return a == b; }
  static bool same(const Vec& a, const Vec& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
  static bool same(const Pose& a, const Pose& b) {
    return same(a.front, b.front) && same(a.up, b.up);
  }
  static double distance(double b, double a, double c, double u) {
    return std::fabs(b - (a + (c - a) * u));
  }
  static double distance(const Vec& b, const Vec& a, const Vec& c, double u) {
    return std::hypot(b.x - (a.x + (c.x - a.x) * u), b.y - (a.y + (c.y - a.y) * u),
                      b.z - (a.z + (c.z - a.z) * u));
  }
  static double distance(const Pose& b, const Pose& a, const Pose& c, double u) {
    return std::max(distance(b.front, a.front, c.front, u), distance(b.up, a.up, c.up, u));
  }
  std::vector<Key> left_out_;  // since the last key kept
};

class TracedVoices {
 public:
  explicit TracedVoices(SessionRecord& record) : record_(record) {}
  // A call as it was recorded, made at `t_s` seconds into the session.
  void call(const trace::Record& r, double t_s);
  // The record's voice last started on a voice of the pool (1 to 16), or kNoVoice.
  size_t voice_on(uint32_t pool_voice) const;
  size_t voices() const { return record_.told.voices.size(); }
  // The session is over: what was placed once stands still there.
  void finish();

 private:
  // What a voice of the pool holds now, as the calls set it.
  struct Pool {
    bool bound = false;
    uint64_t hash = 0;
    uint32_t length = 0, rate = 22050, playback_rate = 0, offset = 0;
    int bits = 16;
    int32_t loops = 1, loop_start = 0, loop_end = -1;
    Vec at;
    double volume = 127, min_distance = 1, max_distance = 200;
    KeyFrames<Vec> places;  // of the record's voice while it plays
    KeyFrames<double> volumes;
    size_t open = kNoVoice;  // the record's voice while it plays
    size_t last = kNoVoice;  // the record's voice last started here
  };
  void start(uint32_t n, bool rewind, double t_s);
  void stop(uint32_t n, double t_s);
  void stop_all(double t_s);
  Pool* pool(uint32_t n) { return n >= 1 && n <= 16 ? &pools_[n - 1] : nullptr; }

  SessionRecord& record_;
  Pool pools_[16];
  std::map<uint64_t, int> sounds_;  // a number per sample content, in order of first use
  KeyFrames<Vec> ear_;              // the listener's places
  KeyFrames<Pose> facing_;          // and the ways it faced
  std::vector<std::pair<double, Pose>> poses_;
};

}  // namespace render
