// Coverage-guided fuzzing of the render tool's sound-file input: the input is a
// file's bytes, read through libsndfile's virtual I/O and converted as the tool
// converts a voice (8- and 16-bit PCM as they are, other encodings to 16-bit, rates
// out of the stream's range resampled). A voice read must be one the provider takes.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/scene/sound_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  std::vector<std::string> notes;
  const std::optional<render::Voice> v =
      render::load_voice_bytes(data, size, "fuzz.wav", &error, &notes);
  if (!v) {
    if (error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  if (v->channels != 1 || (v->bits != 8 && v->bits != 16) || v->bytes() == 0 ||
      v->bytes() % (v->bits / 8) != 0 || v->rate < 100 || v->rate > render::kMaxInputRate)
    __builtin_trap();
  return 0;
}
