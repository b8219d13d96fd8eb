// Stem names: after the sound file and the voice, in the sound file's folder.
#include "tools/render/outputs/stem_files.h"

#include <filesystem>

namespace render {

std::string stem_file(const std::string& sound, size_t i, const std::string& voice_name) {
  // Letters, digits, - and _ as they are; a run of anything else (a space, a dot, a
  // slash) one underscore, none at the ends.
  std::string name;
  for (const char ch : voice_name) {
    const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                      (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
    if (keep)
      name += ch;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  if (name.empty()) name = "voice";
  const std::filesystem::path p(sound);
  return (p.parent_path() /
          (p.stem().string() + "-" + std::to_string(i + 1) + "-" + name + p.extension().string()))
      .string();
}

}  // namespace render
