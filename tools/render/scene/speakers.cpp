// The speaker layouts a render can have: their names and their channels.
#include "tools/render/scene/scene.h"

namespace render {

const char* speakers_name(Speakers s) {
  switch (s) {
    case Speakers::headphones: return "headphones";
    case Speakers::quad: return "quad";
    case Speakers::surround: return "surround (5.1)";
    case Speakers::surround71: return "7.1";
    default: return "stereo";
  }
}

std::optional<Speakers> speakers_named(const std::string& name, std::string* why) {
  static const struct {
    const char* name;
    Speakers s;
  } names[] = {{"stereo", Speakers::stereo},
               {"headphones", Speakers::headphones},
               {"quad", Speakers::quad},
               {"surround", Speakers::surround},
               {"5.1", Speakers::surround},
               {"7.1", Speakers::surround71}};
  for (const auto& n : names)
    if (name == n.name) return n.s;
  *why = name == "7.1.4" ? name +
                              " is not rendered: the renderer mixes stereo, headphones, quad, "
                              "5.1 and 7.1"
                        : std::string();
  return std::nullopt;
}

uint32_t speaker_channels(Speakers s) {
  switch (s) {
    case Speakers::quad: return 4;
    case Speakers::surround: return 6;
    case Speakers::surround71: return 8;
    default: return 2;
  }
}

int32_t provider_speaker_type(Speakers s) {
  switch (s) {
    case Speakers::headphones: return 1;
    // The provider has no type of its own for 7.1: surround, on an output of 8 channels.
    case Speakers::surround:
    case Speakers::surround71: return 2;
    case Speakers::quad: return 3;
    default: return 0;
  }
}

Speakers speakers_of_provider_type(int32_t type) {
  switch (type) {
    case 1: return Speakers::headphones;
    case 2: return Speakers::surround;
    case 3: return Speakers::quad;
    default: return Speakers::stereo;
  }
}

}  // namespace render
