// stack_render: the benchmark scene through the whole stack (host stand-in offline,
// the provider loaded by path, the renderer) with nothing else: no level analysis and
// no plot, the WAV written as the render tool and the reference write it. Beside
// openal_reference it shows what the host and the provider cost on their own.
//
//   stack_render [--hrtf] [--rate HZ] -d SECONDS -o OUT.wav a.wav b.wav ...
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/client.h"
#include "host/offline.h"
#include "host/provider_api.h"

namespace {
constexpr double kBlockS = 0.01;  // the render tool's block
constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kHeadphones = 1;

struct Voice {
  std::vector<int16_t> data;
  int rate = 0;
};

bool load(const char* path, Voice* v) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (f == nullptr || info.channels != 1 || info.frames < 1) {
    std::fprintf(stderr, "stack_render: %s: not a mono WAV file\n", path);
    if (f != nullptr) sf_close(f);
    return false;
  }
  v->data.resize(static_cast<size_t>(info.frames));
  sf_readf_short(f, v->data.data(), info.frames);
  v->rate = info.samplerate;
  sf_close(f);
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: stack_render [--hrtf] [--rate HZ] -d SECONDS -o OUT.wav A.wav ...\n");
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  bool hrtf = false;
  int rate = 44100;
  double seconds = 0;
  std::string output;
  std::vector<Voice> voices;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--hrtf") {
      hrtf = true;
    } else if (a == "--rate" && i + 1 < argc) {
      rate = std::atoi(argv[++i]);
    } else if (a == "-d" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (a[0] == '-') {
      return usage();
    } else if (!load(argv[i], &voices.emplace_back())) {
      return 1;
    }
  }
  if (voices.empty() || voices.size() > 16 || seconds <= 0 || output.empty() || rate < 8000)
    return usage();

  if (NUV_offline_open(static_cast<uint32_t>(rate), 2) != 1) {
    std::fprintf(stderr, "stack_render: %s\n", tol32::last_error().c_str());
    return 2;
  }
  int result = 0;
  {
    tol32::Provider provider(KEV3D_PROVIDER_PATH);
    if (!provider) {
      std::fprintf(stderr, "stack_render: %s\n", provider.error().c_str());
      return 2;
    }
    const tol32::Api3D api(provider);
    api.startup();
    if (api.activate(1) != 0) {
      std::fprintf(stderr, "stack_render: %s\n", tol32::last_error().c_str());
      return 2;
    }
    api.set_speaker_type(hrtf ? kHeadphones : 0);
    if (hrtf && NUV_output_hrtf() != 1) {
      std::fprintf(stderr, "stack_render: HRTF unavailable\n");
      return 2;
    }
    std::vector<tol32::Sample> handles;
    // Round the listener, 3 units away, as the render tool puts unplaced voices.
    for (size_t i = 0; i < voices.size(); ++i) {
      const Voice& v = voices[i];
      tol32::Sample h = api.allocate();
      const SampleInfo info{kFormatLinearPcm,
                            v.data.data(),
                            static_cast<uint32_t>(v.data.size() * 2),
                            static_cast<uint32_t>(v.rate),
                            16,
                            1};
      if (h == nullptr || api.set_data(h, &info) != 1) {
        std::fprintf(stderr, "stack_render: voice %zu: %s\n", i, tol32::last_error().c_str());
        return 2;
      }
      api.set_volume(h, 127);
      api.set_loop_count(h, 0);
      const double a = 2 * kPi * double(i) / double(voices.size()) + kPi / 4;
      api.set_position(tol32::as_object(h), float(3 * std::sin(a)), 0, float(3 * std::cos(a)));
      api.start(h);
      handles.push_back(h);
    }

    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    // The render tool's own output: RF64, kept plain WAV (extensible) below 4 GB.
    info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
    SNDFILE* wav = sf_open(output.c_str(), SFM_WRITE, &info);
    if (wav == nullptr) {
      std::fprintf(stderr, "stack_render: cannot write %s\n", output.c_str());
      return 2;
    }
    sf_command(wav, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    sf_command(wav, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const auto frames = static_cast<uint32_t>(rate * kBlockS);
    const auto blocks = static_cast<long>(std::ceil(seconds / kBlockS));
    std::vector<float> block(static_cast<size_t>(frames) * 2);
    for (long b = 0; b < blocks; ++b) {
      if (NUV_offline_render(block.data(), frames) != frames) {
        std::fprintf(stderr, "stack_render: the offline output stopped rendering\n");
        result = 2;
        break;
      }
      sf_writef_float(wav, block.data(), frames);
    }
    sf_close(wav);
    for (tol32::Sample h : handles) {
      api.stop(h);
      api.release(h);
    }
    api.activate(0);
    api.shutdown();
  }
  NUV_offline_close();
  return result;
}
