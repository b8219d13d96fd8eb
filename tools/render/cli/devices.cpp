// The sound server's devices as the tool shows them, and the host's messages about a
// device with what to try given as the tool's own options.
#include <cstdio>
#include <string>
#include <vector>

#include "host/client.h"
#include "host/device.h"
#include "tools/render/cli/command_line.h"

namespace render {

std::string device_hint(std::string text) {
  // The host speaks to every application, through its settings; here the options do it.
  static const std::pair<const char*, const char*> kSaid[] = {
      {"set KEV3D_DEVICE=null to play to nothing",
       "play to nothing with --device null, or render to a file without --realtime"},
      {"Set KEV3D_DEVICE to one of these names or numbers",
       "Give one of these names or numbers to --device"},
      {"choose another device with KEV3D_DEVICE and open the output again",
       "choose another with --device (--list-devices lists them)"},
      {"choose another device with KEV3D_DEVICE",
       "choose another with --device (--list-devices lists them)"},
  };
  for (const auto& [host, tool] : kSaid)
    if (const size_t at = text.find(host); at != std::string::npos)
      text.replace(at, std::string(host).size(), tool);
  return text;
}

int list_devices() {
  const int32_t n = NUV_devices(nullptr, 0);
  std::vector<NuvDevice> devices(n > 0 ? size_t(n) : 0);
  const int32_t got = n > 0 ? NUV_devices(devices.data(), uint32_t(n)) : n;
  if (got < 0) {
    std::fprintf(stderr, "error: %s\n", device_hint(tol32::last_error()).c_str());
    return kRenderFailed;
  }
  if (got == 0) {
    std::printf("the sound server has no output device\n");
    return 0;
  }
  devices.resize(std::min(size_t(got), devices.size()));
  std::printf("output devices (--device takes the name or the number; * the default):\n");
  for (size_t i = 0; i < devices.size(); ++i) {
    const NuvDevice& d = devices[i];
    std::printf("%c %2zu  %s: %s, %u channels (%s), %u Hz\n", d.is_default ? '*' : ' ', i + 1,
                d.name, d.description, d.channels, d.channel_map, d.rate);
  }
  return 0;
}

}  // namespace render
