// Where the tool finds the provider when --provider is not given: beside the tool.
#include <unistd.h>

#include "tools/render/cli/version.h"

namespace render {

// In the build tree one folder up; in an install tree where the install rules put it
// relative to the tool's folder.
std::string find_provider() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "libkev3d.so";
  std::string dir(exe, static_cast<size_t>(n));
  dir.resize(dir.find_last_of('/'));
  const std::string built = dir + "/../libkev3d.so";
#ifdef KEV3D_INSTALLED_PROVIDER
  const std::string installed = dir + "/" KEV3D_INSTALLED_PROVIDER;
  if (access(built.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0) return installed;
#endif
  return built;
}

}  // namespace render
