// Loudness figures for --loudness: integrated loudness (EBU R 128, LUFS) and true
// peak per channel, from libebur128. True peak oversamples, so it is not a default.
#include <ebur128.h>

#include <cmath>

#include "tools/render/outputs/levels.h"

namespace render {

struct Loudness {
  ebur128_state* state = nullptr;
};

Loudness* loudness_begin(uint32_t channels, uint32_t rate) {
  auto* m = new Loudness;
  m->state = ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  if (m->state != nullptr && channels == 6) {
    // 5.1 in WAV order: the LFE channel does not count towards loudness.
    const int map[6] = {EBUR128_LEFT,   EBUR128_RIGHT,         EBUR128_CENTER,
                        EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
    for (unsigned c = 0; c < 6; ++c) ebur128_set_channel(m->state, c, map[c]);
  }
  return m;
}

void loudness_add(Loudness* m, const float* frames, uint32_t count) {
  if (m != nullptr && m->state != nullptr) ebur128_add_frames_float(m->state, frames, count);
}

void loudness_end(Loudness* m, Levels& l) {
  if (m == nullptr) return;
  if (m->state != nullptr) {
    double lufs = -HUGE_VAL;
    ebur128_loudness_global(m->state, &lufs);
    l.lufs = lufs;
    l.true_peak_db.assign(l.channels, -HUGE_VAL);
    for (uint32_t c = 0; c < l.channels; ++c) {
      double tp = 0;
      if (ebur128_true_peak(m->state, c, &tp) == EBUR128_SUCCESS && tp > 0)
        l.true_peak_db[c] = 20 * std::log10(tp);
    }
    l.has_loudness = true;
    ebur128_destroy(&m->state);
  }
  delete m;
}

}  // namespace render
