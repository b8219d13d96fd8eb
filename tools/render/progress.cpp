// The progress line on stderr: redrawn in place on a terminal; elsewhere (a log) only
// real-time playback reports, once a second, since it takes as long as the scene.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/render/scene.h"

namespace render {
namespace {
bool terminal() {
  static const bool t = isatty(STDERR_FILENO) != 0;
  return t;
}
double g_last_logged = -1;
}  // namespace

void progress(double done_s, double total_s, bool playing) {
  const char* what = playing ? "playing" : "rendering";
  if (total_s <= 0) return;
  const double part = std::min(1.0, done_s / total_s);
  if (!terminal()) {
    if (!playing || std::floor(done_s) <= g_last_logged) return;
    g_last_logged = std::floor(done_s);
    std::fprintf(stderr, "%s %.0f / %g s\n", what, std::floor(done_s), total_s);
    return;
  }
  constexpr int kWidth = 40;
  const int filled = static_cast<int>(part * kWidth);
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = '\0';
  std::fprintf(stderr, "\r%s [%s] %5.1f%%  %6.2f / %.2f s", what, bar, part * 100, done_s, total_s);
  std::fflush(stderr);
}

void progress_done() {
  if (terminal()) std::fprintf(stderr, "\n");
}

}  // namespace render
