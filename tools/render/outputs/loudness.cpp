// Loudness figures for --loudness: integrated loudness (EBU R 128, LUFS) and true
// peak per channel, from libebur128, loaded by the first render that asks. True peak
// oversamples, so it is not a default.
#include <ebur128.h>

#include <cmath>

#include "tools/render/outputs/levels.h"
#include "tools/render/scene/library_at_need.h"

namespace render {
namespace {
// The meter's entries; `error` says why there are none.
struct Meter {
  decltype(&ebur128_init) init = nullptr;
  decltype(&ebur128_set_channel) set_channel = nullptr;
  decltype(&ebur128_add_frames_float) add_frames = nullptr;
  decltype(&ebur128_loudness_global) loudness_global = nullptr;
  decltype(&ebur128_true_peak) true_peak = nullptr;
  decltype(&ebur128_destroy) destroy = nullptr;
  std::string error;
};

const Meter& meter() {
  static const Meter loaded = [] {
    LibraryAtNeed library("libebur128.so.1");
    Meter m;
    m.init = KEV_LIBRARY_ENTRY(library, ebur128_init);
    m.set_channel = KEV_LIBRARY_ENTRY(library, ebur128_set_channel);
    m.add_frames = KEV_LIBRARY_ENTRY(library, ebur128_add_frames_float);
    m.loudness_global = KEV_LIBRARY_ENTRY(library, ebur128_loudness_global);
    m.true_peak = KEV_LIBRARY_ENTRY(library, ebur128_true_peak);
    m.destroy = KEV_LIBRARY_ENTRY(library, ebur128_destroy);
    m.error = library.error();
    return m;
  }();
  return loaded;
}
}  // namespace

struct Loudness {
  ebur128_state* state = nullptr;
};

Loudness* loudness_begin(uint32_t channels, uint32_t rate, std::string* error) {
  const Meter& e = meter();
  if (!e.error.empty()) {
    *error = "cannot measure loudness: " + e.error;
    return nullptr;
  }
  ebur128_state* state = e.init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  if (state == nullptr) {
    *error = "cannot measure loudness: libebur128 takes no " + std::to_string(channels) +
             " channels at " + std::to_string(rate) + " Hz";
    return nullptr;
  }
  if (channels == 6) {
    // 5.1 in WAV order: the LFE channel does not count towards loudness.
    const int map[6] = {EBUR128_LEFT,   EBUR128_RIGHT,         EBUR128_CENTER,
                        EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
    for (unsigned c = 0; c < 6; ++c) e.set_channel(state, c, map[c]);
  }
  return new Loudness{state};
}

void loudness_add(Loudness* m, const float* frames, uint32_t count) {
  if (m != nullptr) meter().add_frames(m->state, frames, count);
}

void loudness_end(Loudness* m, Levels& l) {
  if (m == nullptr) return;
  const Meter& e = meter();
  double lufs = -HUGE_VAL;
  e.loudness_global(m->state, &lufs);
  l.lufs = lufs;
  l.true_peak_db.assign(l.channels, -HUGE_VAL);
  for (uint32_t c = 0; c < l.channels; ++c) {
    double tp = 0;
    if (e.true_peak(m->state, c, &tp) == EBUR128_SUCCESS && tp > 0)
      l.true_peak_db[c] = 20 * std::log10(tp);
  }
  l.has_loudness = true;
  e.destroy(&m->state);
  delete m;
}

}  // namespace render
