// The built-in demo scene.
#pragma once

#include "tools/render/scene/scene.h"

namespace render {

Scene demo_scene();

}  // namespace render
