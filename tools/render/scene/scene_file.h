// Scene files in TOML.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/render/scene/scene.h"

namespace render {

// Reads a TOML scene; files named in it are read relative to its folder.
std::optional<Scene> load_scene(const std::string& path, std::string* error,
                                std::vector<std::string>* notes);
// What a scene file names, read without its sounds: the sound files (as the scene
// would read them) and how many voices it has. As much as can be told of a file that
// is not a whole scene.
struct SceneFiles {
  std::vector<std::string> sounds;
  size_t voices = 0;
  std::vector<std::string> names;  // of the voices, as the scene names them
  std::optional<uint32_t> rate;    // its rate, when it gives one that can be
};
SceneFiles scene_files(const std::string& path);
// A scene given as text (standard input): `name` in its errors, files relative to the
// current folder.
std::optional<Scene> load_scene_text(const std::string& text, const std::string& name,
                                     std::string* error, std::vector<std::string>* notes);

}  // namespace render
