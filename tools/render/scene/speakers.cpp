// The speaker layouts a render can have: their names and their channels.
#include "tools/render/scene/scene.h"

namespace render {

const char* speakers_name(Speakers s) {
  switch (s) {
    case Speakers::headphones: return "headphones";
    case Speakers::quad: return "quad";
    case Speakers::surround: return "surround (5.1)";
    default: return "stereo";
  }
}

uint32_t speaker_channels(Speakers s) {
  switch (s) {
    case Speakers::quad: return 4;
    case Speakers::surround: return 6;
    default: return 2;
  }
}

}  // namespace render
