// A progress bar for offline renders, drawn on stderr only when it is a terminal.
#include <unistd.h>

#include <cstdio>

#include "tools/render/scene.h"

namespace render {

void progress(double done_s, double total_s) {
  static const bool terminal = isatty(STDERR_FILENO) != 0;
  if (!terminal || total_s <= 0) return;
  constexpr int kWidth = 40;
  const double part = std::min(1.0, done_s / total_s);
  const int filled = static_cast<int>(part * kWidth);
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = '\0';
  std::fprintf(stderr, "\r[%s] %5.1f%%  %6.2f / %.2f s", bar, part * 100, done_s, total_s);
  std::fflush(stderr);
}

void progress_done() {
  static const bool terminal = isatty(STDERR_FILENO) != 0;
  if (terminal) std::fprintf(stderr, "\n");
}

}  // namespace render
