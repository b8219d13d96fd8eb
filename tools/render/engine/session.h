// One render of a scene through the host and the provider.
#pragma once

#include <cstdint>
#include <string>

#include "tools/render/outputs/levels.h"
#include "tools/render/outputs/sound_output.h"
#include "tools/render/scene/scene.h"

namespace render {

struct Options {
  std::string output = "demo.wav";  // "-": standard output
  OutputType type = OutputType::wav;
  uint64_t frames = 0;      // the render's length, for a header written ahead (a pipe)
  bool no_clobber = false;  // an output that exists is refused, not replaced
  std::string png;          // beside the WAV unless given; empty: none
  std::string provider;     // the provider library to load
  Speakers speakers = Speakers::stereo;
  SampleFormat format = SampleFormat::pcm16;
  bool realtime = false;
  uint32_t rate = 44100;
  bool quiet = false;
  bool loudness = false;
};
// The sound file `o` names, of `channels` channels.
SoundFile sound_file_of(const Options& o, uint32_t channels);

enum class RenderEnd { done, failed, interrupted };
// Renders the scene through the host and the provider; `failed` with `error` set
// when anything refuses, `interrupted` when a signal ended it early.
RenderEnd render_scene(const Scene& scene, const Options& options, Levels* levels,
                       double* rendered_s, std::string* error);
// The frames a whole render of `duration_s` writes.
uint64_t render_frames(double duration_s, uint32_t rate);

}  // namespace render
