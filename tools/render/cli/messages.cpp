// What the command line says when it refuses.
#include <cstdio>

#include "tools/render/cli/command_line.h"

namespace render {

int bad(const std::string& why) {
  size_t from = 0;
  while (from <= why.size()) {
    const size_t nl = why.find('\n', from);
    std::fprintf(stderr, "error: %s\n", why.substr(from, nl - from).c_str());
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  return kBadInput;
}

}  // namespace render
