// The built-in demo scene, with sounds synthesised here: a voice orbiting the
// listener, a fly-by with Doppler, a looping ambient voice whose cone sweeps round,
// and chimes that end with callbacks.
#include "tools/render/scene/demo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace render {
namespace {
constexpr double kPi = 3.14159265358979323846;

std::vector<uint8_t> pcm16(const std::vector<double>& s) {
  std::vector<uint8_t> out(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) {
    const auto v = static_cast<int16_t>(std::lround(32767 * std::clamp(s[i], -1.0, 1.0)));
    std::memcpy(&out[i * 2], &v, 2);
  }
  return out;
}
std::vector<uint8_t> pcm8(const std::vector<double>& s) {
  std::vector<uint8_t> out(s.size());
  for (size_t i = 0; i < s.size(); ++i)
    out[i] = static_cast<uint8_t>(std::lround(128 + 127 * std::clamp(s[i], -1.0, 1.0)));
  return out;
}

// One second of a bright tone with a tremolo; whole periods, so it loops cleanly.
std::vector<double> orbit_tone(uint32_t rate) {
  std::vector<double> s(rate);
  for (uint32_t i = 0; i < rate; ++i) {
    const double t = double(i) / rate;
    const double tone = std::sin(2 * kPi * 392 * t) + 0.5 * std::sin(2 * kPi * 784 * t) +
                        0.25 * std::sin(2 * kPi * 1176 * t);
    s[i] = 0.45 * tone * (0.75 + 0.25 * std::sin(2 * kPi * 4 * t));
  }
  return s;
}

// An engine: a buzzy 120 Hz note with a little roughness, one second, 8-bit.
std::vector<double> engine(uint32_t rate) {
  std::vector<double> s(rate);
  for (uint32_t i = 0; i < rate; ++i) {
    const double t = double(i) / rate;
    double v = 0;
    for (int h = 1; h <= 12; ++h) v += std::sin(2 * kPi * 120 * h * t) / h;
    s[i] = 0.5 * v * (0.8 + 0.2 * std::sin(2 * kPi * 30 * t));
  }
  return s;
}

// Wind and a low hum: smoothed noise over 110 Hz, two seconds.
std::vector<double> ambience(uint32_t rate) {
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 1);
  std::vector<double> s(2 * rate);
  double lp = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    lp += 0.05 * (noise(random) - lp);
    s[i] = 0.9 * lp + 0.2 * std::sin(2 * kPi * 110 * double(i) / rate);
  }
  return s;
}

// A bell: inharmonic partials decaying over `seconds`.
std::vector<double> chime(uint32_t rate, double hz, double seconds) {
  std::vector<double> s(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = double(i) / rate;
    const double env = std::exp(-4.0 * t / seconds) * std::min(1.0, t * 200);
    s[i] = 0.6 * env *
           (std::sin(2 * kPi * hz * t) + 0.4 * std::sin(2 * kPi * hz * 2.76 * t) +
            0.2 * std::sin(2 * kPi * hz * 5.4 * t));
  }
  return s;
}
}  // namespace

Scene demo_scene() {
  Scene scene;
  scene.duration_s = 13;

  Voice orbit;
  orbit.name = "orbit";
  orbit.rate = 22050;
  orbit.data = samples(pcm16(orbit_tone(orbit.rate)));
  orbit.path.kind = Path::orbit;
  orbit.path.radius = 4;
  orbit.path.period_s = 6;
  orbit.loops = 0;
  orbit.volume.value = 100;
  scene.voices.push_back(orbit);

  Voice flyby;
  flyby.name = "fly-by";
  flyby.rate = 11025;
  flyby.bits = 8;
  flyby.data = samples(pcm8(engine(flyby.rate)));
  flyby.path.kind = Path::line;
  flyby.path.at = {-80, 0, 6};
  flyby.path.to = {80, 0, 6};
  flyby.path.period_s = 5;
  flyby.path.start_s = 3;
  flyby.stop_s = 5;  // at the end of its line
  flyby.loops = 0;
  scene.voices.push_back(flyby);

  Voice ambient;
  ambient.name = "ambient";
  ambient.rate = 22050;
  ambient.data = samples(pcm16(ambience(ambient.rate)));
  ambient.path.kind = Path::fixed;
  ambient.path.at = {-3, 0, -4};
  ambient.loops = 0;
  ambient.volume.value = 110;
  ambient.cone = true;
  ambient.cone_inner.value = 60;
  ambient.cone_outer.value = 160;
  ambient.cone_outside_volume.value = 25;
  ambient.cone_dir = {0, 0, 1};
  ambient.cone_spin_s = 6.5;
  scene.voices.push_back(ambient);

  const struct {
    double start, hz;
    Vec at;
  } chimes[] = {{1.5, 880, {2, 1, 3}},
                {4.0, 660, {-3, 1, 2}},
                {6.5, 990, {3, 0, -2}},
                {9.0, 740, {-2, 1, 3}},
                {11.0, 1320, {0, 2, 2}}};
  int n = 0;
  for (const auto& c : chimes) {
    Voice v;
    v.name = "chime " + std::to_string(++n);
    v.rate = 22050;
    v.data = samples(pcm16(chime(v.rate, c.hz, 0.9)));
    v.path.kind = Path::fixed;
    v.path.at = c.at;
    v.path.start_s = c.start;
    v.volume.value = 115;
    v.end_callback = true;
    scene.voices.push_back(v);
  }
  return scene;
}

}  // namespace render
