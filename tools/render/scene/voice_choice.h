// Which of a scene's voices are heard: --solo and --mute by the names the scene gives.
// A voice left out plays silence of its own data's length, every call made for it as
// it would be, so that the voices heard render exactly as they do in the whole mix.
#pragma once

#include <string>
#include <vector>

#include "tools/render/scene/scene.h"

namespace render {

// Leaves out every voice not named in `solo` (when it names any) and every voice named in
// `mute`. False with `error` for a name no voice has (the voices listed), or when no
// voice is left to hear.
bool leave_out(const std::vector<std::string>& solo, const std::vector<std::string>& mute,
               Scene* scene, std::string* error);
// Voice `v` made to play silence: its data's length of it, as the provider takes it.
void silence(Voice& v);

}  // namespace render
