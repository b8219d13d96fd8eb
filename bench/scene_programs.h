// What the two benchmark scene programs (openal_reference, stack_render) share: their
// command line, the mono voices they load, and the WAV they write, which is the render
// tool's own format so that the three outputs compare byte for byte.
//
//   PROGRAM [--hrtf] [--rate HZ] -d SECONDS -o OUT.wav a.wav b.wav ...
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct SceneArgs {
  bool hrtf = false;
  int rate = 44100;
  double seconds = 0;
  std::string output;
  std::vector<std::vector<int16_t>> voices;  // 16-bit mono samples
  std::vector<int> voice_rates;
};

inline bool load_voice(const char* program, const char* path, SceneArgs* a) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (f == nullptr || info.channels != 1 || info.frames < 1) {
    std::fprintf(stderr, "%s: %s: not a mono WAV file\n", program, path);
    if (f != nullptr) sf_close(f);
    return false;
  }
  std::vector<int16_t>& data = a->voices.emplace_back(static_cast<size_t>(info.frames));
  sf_readf_short(f, data.data(), info.frames);
  a->voice_rates.push_back(info.samplerate);
  sf_close(f);
  return true;
}

// Parses the command line; prints the usage (or why a file was refused) and returns
// false when it will not do.
inline bool parse_scene_args(const char* program, int argc, char** argv, SceneArgs* a) {
  bool ok = true;
  for (int i = 1; i < argc && ok; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hrtf") {
      a->hrtf = true;
    } else if (arg == "--rate" && i + 1 < argc) {
      a->rate = std::atoi(argv[++i]);
    } else if (arg == "-d" && i + 1 < argc) {
      a->seconds = std::atof(argv[++i]);
    } else if (arg == "-o" && i + 1 < argc) {
      a->output = argv[++i];
    } else if (arg[0] == '-') {
      ok = false;
    } else if (!load_voice(program, argv[i], a)) {
      return false;
    }
  }
  if (ok && !a->voices.empty() && a->voices.size() <= 16 && a->seconds > 0 && !a->output.empty() &&
      a->rate >= 8000)
    return true;
  std::fprintf(stderr, "usage: %s [--hrtf] [--rate HZ] -d SECONDS -o OUT.wav A.wav ...\n", program);
  return false;
}

// The loaded voices moved into a program's own voice records (with `data` and `rate`).
template <class Voice>
std::vector<Voice> take_voices(SceneArgs& a) {
  std::vector<Voice> voices(a.voices.size());
  for (size_t i = 0; i < voices.size(); ++i) {
    voices[i].data = std::move(a.voices[i]);
    voices[i].rate = a.voice_rates[i];
  }
  return voices;
}

// The render tool's own output: RF64, kept plain WAV (extensible) below 4 GB, 16-bit.
inline SNDFILE* open_stereo_wav(const char* program, const std::string& path, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
  SNDFILE* wav = sf_open(path.c_str(), SFM_WRITE, &info);
  if (wav == nullptr) {
    std::fprintf(stderr, "%s: cannot write %s\n", program, path.c_str());
    return nullptr;
  }
  sf_command(wav, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  sf_command(wav, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return wav;
}

}  // namespace bench
