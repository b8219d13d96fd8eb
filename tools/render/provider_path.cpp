// Where the tool finds the provider when --provider is not given.
#include <unistd.h>

#include "tools/render/scene.h"

namespace render {

// The build puts the tool in tools/ and libkev3d.so one folder up.
std::string find_provider() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "libkev3d.so";
  std::string dir(exe, static_cast<size_t>(n));
  dir.resize(dir.find_last_of('/'));
  return dir + "/../libkev3d.so";
}

}  // namespace render
