// Sound files given on the command line as a scene: a voice each, placed on the paths
// given in their order or standing round the listener.
#pragma once

#include <string>
#include <vector>

#include "tools/render/scene/scene.h"

namespace render {

// `paths` (at most one per file) in the --path form; `loop` loops every voice for the
// whole render. False with `error` when a file or a path is refused; the files' notes
// go to `notes`.
bool scene_of_sound_files(const std::vector<std::string>& files,
                          const std::vector<std::string>& paths, bool loop, Scene* scene,
                          std::string* error, std::vector<std::string>* notes);

}  // namespace render
