// A small application of the installed host and provider: it loads the provider,
// checks its attributes and start-up, then renders a short tone on the right
// offline and waits for its end-of-sample callback.
//   consumer [PROVIDER]   (default: the path the build was given)
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/offline.h"
#include "host/provider_api.h"

namespace {
std::atomic<int> g_ends{0};
void KEV_CALL on_end(uintptr_t client) {
  if (client == 7) ++g_ends;
}

int failures = 0;
void check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "PASS" : "FAIL", what);
  failures += ok ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : KEV3D_PROVIDER_PATH;
  tol32::Provider provider(path);
  if (!provider) {
    std::printf("FAIL load %s: %s\n", path, provider.error().c_str());
    return 1;
  }
  const tol32::Api3D api(provider);
  check(api.complete(), "every entry is published");
  const auto* name = reinterpret_cast<const char*>(provider.attribute("Name"));
  check(name != nullptr && std::strcmp(name, "ZidedoRudad3A Doverudu Vuzazivoz") == 0, "Name");
  check(provider.attribute("Version") == EXPECTED_VERSION, "Version is the package's major.minor");
  check(api.startup() == 0, "KEV_startup");

  check(NUV_offline_open(44100, 2) == 1, "offline output");
  check(api.activate(1) == 0, "KEV_activate(1)");
  check(provider.attribute("Maximum supported samples") == 16, "16 voices");

  // 0.2 s of 1 kHz, 16-bit mono, 5 units to the right.
  std::vector<int16_t> pcm(4410);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(16000 * std::sin(2 * 3.14159265 * 1000 * double(i) / 22050));
  const SampleInfo info{kFormatLinearPcm, pcm.data(), uint32_t(pcm.size() * 2), 22050, 16, 1};
  tol32::Sample voice = api.allocate();
  check(voice != nullptr, "a voice");
  check(api.set_data(voice, &info) == 1, "mono 16-bit data bound");
  api.set_position(tol32::as_object(voice), 5, 0, 0);
  api.set_eos(7, voice, on_end);
  api.start(voice);

  std::vector<float> out(44100 / 2 * 2);  // half a second
  check(NUV_offline_render(out.data(), 44100 / 2) == 44100 / 2, "rendered");
  double left = 0, right = 0;
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    left += out[i] * out[i];
    right += out[i + 1] * out[i + 1];
  }
  check(right > 4 * left && right > 0, "the tone is heard on the right");
  check(g_ends == 1, "one end-of-sample callback");

  check(api.activate(0) == 0, "KEV_activate(0)");
  check(api.shutdown() == 0, "KEV_shutdown");
  NUV_offline_close();
  provider.unload();
  return failures == 0 ? 0 : 1;
}
