// Which way the listener faces at each moment of a scene: its front and up as a
// rotation between key frames (the shorter way, front and up turned together), towards
// what it looks at, or turning about its up.
#pragma once

#include "tools/render/scene/scene.h"

namespace render {

struct Orientation {
  Vec front, up;  // unit vectors at right angles
};

// The listener's orientation at `t` seconds of the render. Looking at a voice, it faces
// where the voice will start until it starts and where its sound ended after that; at a
// moment with no direction to face (what it looks at where it stands, or straight along
// its up) it keeps the last it had.
Orientation listener_facing(const Scene& scene, double t);
// A vector given in the axes of a listener facing `o` (x right, y up, z ahead), in the
// scene's: how a tracked head's turn and offset sit within the scene's listener.
Vec in_listener_axes(const Orientation& o, const Vec& local);
// The heading of a front, in degrees to the right of ahead (+z): -180 to 180.
double heading_deg(const Vec& front);

}  // namespace render
