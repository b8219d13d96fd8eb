// Voices from sound files, placed by --path or round the listener.
#include "tools/render/scene/sound_files.h"

#include <algorithm>
#include <cmath>

#include "tools/render/scene/sound_input.h"

namespace render {
namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

bool scene_of_sound_files(const std::vector<std::string>& files,
                          const std::vector<std::string>& paths, bool loop, Scene* scene,
                          std::string* error, std::vector<std::string>* notes) {
  if (paths.size() > files.size()) {
    *error = std::to_string(paths.size()) + " paths for " + std::to_string(files.size()) +
             " voice files";
    return false;
  }
  double longest = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    std::optional<Voice> v = load_voice(files[i], error, notes);
    if (!v) return false;
    if (i < paths.size()) {
      std::optional<Path> p = parse_path(paths[i], error);
      if (!p) return false;
      v->path = *p;
    } else {
      // Unplaced voices stand round the listener, 3 units away.
      const double a = 2 * kPi * double(i) / double(files.size()) + kPi / 4;
      v->path.kind = Path::fixed;
      v->path.at = {3 * std::sin(a), 0, 3 * std::cos(a)};
    }
    v->loops = loop ? 0 : 1;
    v->end_callback = !loop;
    const double frames = double(v->bytes()) / (v->bits / 8);
    longest = std::max(longest, v->path.start_s + frames / v->rate);
    scene->voices.push_back(std::move(*v));
  }
  scene->duration_s = loop ? 10.0 : std::min(kMaxDurationS, longest + 1.0);
  return true;
}

}  // namespace render
