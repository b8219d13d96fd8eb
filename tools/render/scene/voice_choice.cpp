// Voices left out by name, each made silent.
#include "tools/render/scene/voice_choice.h"

#include <map>
#include <mutex>

#include "tools/render/scene/names.h"

namespace render {

void silence(Voice& v) {
  // One silence per length and sample size, shared as a file's samples are.
  static std::mutex m;
  static std::map<std::pair<size_t, int>, std::shared_ptr<const std::vector<uint8_t>>> made;
  const std::lock_guard<std::mutex> hold(m);
  auto& s = made[{v.bytes(), v.bits}];
  // 8-bit samples are unsigned: their silence is 128.
  if (!s) s = samples(std::vector<uint8_t>(v.bytes(), v.bits == 8 ? 0x80 : 0));
  v.data = s;
  v.silent = true;
}

bool leave_out(const std::vector<std::string>& solo, const std::vector<std::string>& mute,
               Scene* scene, std::string* error) {
  std::vector<std::string> names;
  for (const Voice& v : scene->voices) names.push_back(v.name);
  const auto named = [&](const std::string& option, const std::vector<std::string>& list) {
    for (const std::string& n : list) {
      if (std::find(names.begin(), names.end(), n) != names.end()) continue;
      const std::string meant = nearest_name(n, names);
      *error = option + ": no voice is named \"" + n + "\"" +
               (meant.empty() ? "" : ", did you mean " + meant + "?") +
               " (the voices: " + listed_names(names) + ")";
      return false;
    }
    return true;
  };
  if (!named("--solo", solo) || !named("--mute", mute)) return false;
  const auto in = [](const std::vector<std::string>& list, const std::string& n) {
    return std::find(list.begin(), list.end(), n) != list.end();
  };
  std::vector<bool> out(scene->voices.size());
  bool any_heard = false;
  for (size_t i = 0; i < out.size(); ++i) {
    const std::string& n = scene->voices[i].name;
    out[i] = (!solo.empty() && !in(solo, n)) || in(mute, n);
    any_heard = any_heard || !out[i];
  }
  if (!any_heard) {
    *error = solo.empty() ? "--mute leaves no voice to hear"
                          : "--solo and --mute leave no voice to hear";
    return false;
  }
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i]) silence(scene->voices[i]);
  return true;
}

}  // namespace render
