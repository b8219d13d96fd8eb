// Coverage-guided fuzzing of the render tool's scene loader: the input is a scene
// file's text, read as if it lay in examples/ (so its voices can name the example
// sounds), then validated, scheduled and checked for a 17th voice at once, as the
// tool does before it renders. Nothing is rendered.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/engine/facing.h"
#include "tools/render/engine/schedule.h"
#include "tools/render/scene/scene_file.h"

#ifndef KEV3D_EXAMPLES
#error "KEV3D_EXAMPLES names the folder of the example scenes"
#endif

namespace {
// Files outside the examples may be devices or pipes: a read of one could block the
// run, which is the fuzzer's environment, not the loader's fault.
bool names_a_device(const std::string& text) {
  for (const char* p : {"/dev", "/proc", "/sys", "\\u", "\\U"})
    if (text.find(p) != std::string::npos) return true;
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (names_a_device(text)) return -1;
  std::string error;
  std::vector<std::string> notes;
  std::optional<render::Scene> scene =
      render::load_scene_text(text, KEV3D_EXAMPLES "/fuzz.toml", &error, &notes);
  if (!scene) {
    if (error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  if (scene->voices.empty() || scene->duration_s <= 0 || scene->duration_s > render::kMaxDurationS)
    __builtin_trap();
  // What the tool computes for each voice before the render: when it holds a provider
  // voice, and where it and the listener are at its start and end.
  for (const render::Voice& v : scene->voices) {
    if (v.bytes() == 0 || v.bits % 8 != 0 || v.rate == 0) __builtin_trap();
    const double end = render::voice_end_s(v, scene->duration_s);
    if (!(end >= 0)) __builtin_trap();
    for (double t : {v.path.start_s, std::min(end, scene->duration_s)}) {
      const render::Vec p = render::position_at(v.path, t - v.path.start_s);
      const render::Vec u = render::velocity_at(v.path, t - v.path.start_s);
      (void)render::track_at(v.volume, t - v.path.start_s);
      (void)render::track_at(v.obstruction, t - v.path.start_s);
      (void)render::track_at(v.occlusion, t - v.path.start_s);
      (void)(p.x + p.y + p.z + u.x + u.y + u.z);
    }
  }
  const render::Vec l = render::position_at(scene->listener.path, scene->duration_s);
  (void)l;
  // The way the listener faces, at any moment: unit vectors at right angles.
  for (double t : {0.0, scene->duration_s / 3, scene->duration_s}) {
    const render::Orientation o = render::listener_facing(*scene, t);
    const auto dot = [](const render::Vec& a, const render::Vec& b) {
      return a.x * b.x + a.y * b.y + a.z * b.z;
    };
    if (!(std::fabs(dot(o.front, o.front) - 1) < 1e-6) ||
        !(std::fabs(dot(o.up, o.up) - 1) < 1e-6) || !(std::fabs(dot(o.front, o.up)) < 1e-6))
      __builtin_trap();
  }
  error.clear();
  if (!render::check_concurrency(*scene, &error) && error.empty()) __builtin_trap();
  return 0;
}
