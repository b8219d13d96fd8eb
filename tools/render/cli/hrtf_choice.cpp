// The HRTF data set a render runs on headphones: one the renderer finds at the render's
// rate, named by --hrtf or the scene, or its default; and --list-hrtf.
#include <cstdio>

#include "tools/render/cli/command_line.h"
#include "tools/render/engine/session.h"
#include "tools/render/scene/names.h"

namespace render {
namespace {
std::string none_at(uint32_t rate) {
  return "no HRTF data set runs at " + std::to_string(rate) +
         " Hz (try 44100 or 48000 Hz, or install one made for this rate in "
         "~/.local/share/openal/hrtf)";
}
}  // namespace

bool hrtf_choice(const std::string& asked, const std::string& said_by, Speakers speakers,
                 uint32_t rate, std::string* name, std::string* error) {
  name->clear();
  if (asked.empty()) return true;
  if (speakers != Speakers::headphones) {
    if (said_by != "--hrtf") return true;  // a scene's choice waits for headphones
    *error = std::string("--hrtf chooses the data set headphones run: the speakers are ") +
             speakers_name(speakers) + " (give -s headphones)";
    return false;
  }
  const std::vector<std::string> sets = hrtf_data_sets(rate);
  if (sets.empty()) {
    *error = said_by + ": " + none_at(rate);
    return false;
  }
  for (const std::string& s : sets)
    if (s == asked) {
      *name = asked;
      return true;
    }
  const std::string meant = nearest_name(asked, sets);
  *error = said_by + ": no HRTF data set is named \"" + asked + "\" at " + std::to_string(rate) +
           " Hz" + (meant.empty() ? "" : ", did you mean " + meant + "?") +
           " (the data sets: " + listed_names(sets) + ")";
  return false;
}

int list_hrtf(uint32_t rate) {
  const std::vector<std::string> sets = hrtf_data_sets(rate);
  if (sets.empty()) {
    std::printf("%s; headphones at %u Hz are panned as stereo is\n", none_at(rate).c_str(), rate);
    return 0;
  }
  std::printf("HRTF data sets at %u Hz (the first is the default):\n", rate);
  for (const std::string& s : sets) std::printf("  %s\n", s.c_str());
  return 0;
}

}  // namespace render
