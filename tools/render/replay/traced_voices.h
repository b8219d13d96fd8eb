// The voices a recorded session told the provider of, in the scene's terms: a voice
// each time a sound started on one of the pool's voices, with the places, volumes and
// distances it was sent while it played, and the listener's path. It follows the calls
// as they were recorded, so it tells the same whether the calls are replayed or not.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tools/render/engine/session_record.h"
#include "trace/reader.h"

namespace render {

class TracedVoices {
 public:
  explicit TracedVoices(SessionRecord& record) : record_(record) {}
  // A call as it was recorded, made at `t_s` seconds into the session.
  void call(const trace::Record& r, double t_s);
  // The record's voice last started on a voice of the pool (1 to 16), or kNoVoice.
  size_t voice_on(uint32_t pool_voice) const;
  size_t voices() const { return record_.told.voices.size(); }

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
  bool listener_faces_ = false;     // the listener's orientation was set
};

// Appends a key frame, dropping the one before it when it lies within a centimetre of
// the straight line from the key before that to this one: a line keeps its two ends,
// a source sent the same place again and again its first and last.
void add_key(Path& p, double t_s, const Vec& at);
void add_key(Track& t, double t_s, double value);

}  // namespace render
