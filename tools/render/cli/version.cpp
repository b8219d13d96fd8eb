// What a render is made of, for --version, the summary and the PNG: the tool's
// version, the provider's Version attribute, and the OpenAL Soft version with the
// configuration files and ALSOFT_ settings that can change what it renders.
#define AL_ALEXT_PROTOTYPES
#include "tools/render/cli/version.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "host/client.h"
#include "tools/render/engine/session_record.h"

extern char** environ;

namespace render {
namespace {
// OpenAL only tells its version to a context: --version makes one on a loopback
// device, which needs no sound card. A render asks its own renderer instead.
std::string openal_version() {
  std::string v = "unknown";
  ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
  if (device == nullptr) return v;
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                               ALC_STEREO_SOFT,
                               ALC_FORMAT_TYPE_SOFT,
                               ALC_FLOAT_SOFT,
                               ALC_FREQUENCY,
                               44100,
                               0};
  ALCcontext* context = alcCreateContext(device, attributes);
  if (context != nullptr && alcMakeContextCurrent(context) == ALC_TRUE) {
    if (const ALchar* s = alGetString(AL_VERSION)) v = s;
    alcMakeContextCurrent(nullptr);
  }
  if (context != nullptr) alcDestroyContext(context);
  alcCloseDevice(device);
  return v;
}

// The files OpenAL Soft reads on Linux, in its order; later ones win.
std::vector<std::string> openal_config() {
  std::vector<std::string> candidates{"/etc/openal/alsoft.conf"};
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::istringstream list(dirs != nullptr && *dirs != '\0' ? dirs : "/etc/xdg");
  for (std::string d; std::getline(list, d, ':');)
    if (!d.empty()) candidates.push_back(d + "/alsoft.conf");
  const char* home = std::getenv("HOME");
  if (home != nullptr) candidates.push_back(std::string(home) + "/.alsoftrc");
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x != '\0')
    candidates.push_back(std::string(x) + "/alsoft.conf");
  else if (home != nullptr)
    candidates.push_back(std::string(home) + "/.config/alsoft.conf");
  if (const char* c = std::getenv("ALSOFT_CONF")) candidates.push_back(c);
  std::vector<std::string> found;
  std::error_code e;
  for (const std::string& c : candidates)
    if (std::filesystem::is_regular_file(c, e)) found.push_back(c);
  for (char** v = environ; *v != nullptr; ++v) {
    const std::string s(*v);
    // The driver choice does not change an offline render; every other setting may.
    if (s.rfind("ALSOFT_", 0) == 0 && s.rfind("ALSOFT_DRIVERS=", 0) != 0 &&
        s.rfind("ALSOFT_CONF=", 0) != 0)
      found.push_back(s);
  }
  return found;
}
}  // namespace

namespace {
std::string provider_version_text(uintptr_t n) {
  char text[48];
  std::snprintf(text, sizeof text, "%u.%02u (0x%x)", unsigned(n >> 8), unsigned(n & 0xff),
                unsigned(n));
  return text;
}
}  // namespace

Versions versions(const std::string& provider_path) {
  Versions v;
  v.tool = KEV3D_VERSION;
  tol32::Provider p(provider_path);
  v.provider = p ? provider_version_text(p.attribute("Version")) : "not loaded (" + p.error() + ")";
  v.openal = openal_version();
  v.openal_config = openal_config();
  return v;
}

// A render already had the provider and a renderer open: asking them again would load
// the one and open the other a second time, a good part of a short render's cost.
Versions versions(const SessionRecord& rendered) {
  Versions v;
  v.tool = KEV3D_VERSION;
  v.provider = provider_version_text(rendered.provider_version);
  v.openal = rendered.renderer.empty() ? "unknown" : rendered.renderer;
  v.openal_config = openal_config();
  return v;
}

}  // namespace render
