// stack_render: the benchmark scene through the whole stack (host stand-in offline,
// the provider loaded by path, the renderer) with nothing else: no level analysis and
// no plot, the WAV written as the render tool and the reference write it. Beside
// openal_reference it shows what the host and the provider cost on their own, and
// with --channels 4 or 6 what the renderer's quad and 5.1 cost.
//
//   stack_render [--hrtf] [--rate HZ] [--channels N] -d SECONDS -o OUT.wav a.wav ...
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/scene_programs.h"
#include "host/client.h"
#include "host/offline.h"
#include "host/provider_api.h"

namespace {
constexpr double kBlockS = 0.01;  // the render tool's block
constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kHeadphones = 1;
constexpr int32_t kSurround = 2;
constexpr int32_t kQuad = 3;

struct Voice {
  std::vector<int16_t> data;
  int rate = 0;
};

}  // namespace

int main(int argc, char** argv) {
  bench::SceneArgs args;
  if (!bench::parse_scene_args("stack_render", argc, argv, &args)) return 1;
  const bool hrtf = args.hrtf;
  const int rate = args.rate;
  const auto channels = static_cast<uint32_t>(args.channels);
  const double seconds = args.seconds;
  std::vector<Voice> voices = bench::take_voices<Voice>(args);

  if (NUV_offline_open(static_cast<uint32_t>(rate), channels) != 1) {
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
    api.set_speaker_type(hrtf            ? kHeadphones
                         : channels == 4 ? kQuad
                         : channels == 6 ? kSurround
                                         : 0);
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

    bench::OutWav wav = bench::open_stereo_wav("stack_render", args.output, rate, args.channels);
    if (wav.sf == nullptr) return 2;
    const auto frames = static_cast<uint32_t>(rate * kBlockS);
    const auto blocks = static_cast<long>(std::ceil(seconds / kBlockS));
    std::vector<float> block(static_cast<size_t>(frames) * channels);
    for (long b = 0; b < blocks; ++b) {
      if (NUV_offline_render(block.data(), frames) != frames) {
        std::fprintf(stderr, "stack_render: the offline output stopped rendering\n");
        result = 2;
        break;
      }
      sf_writef_float(wav.sf, block.data(), frames);
    }
    if (!bench::close_wav(wav) && result == 0) {
      std::fprintf(stderr, "stack_render: cannot finish %s\n", args.output.c_str());
      result = 2;
    }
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
