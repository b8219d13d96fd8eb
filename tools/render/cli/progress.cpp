// The progress line on stderr: redrawn in place on a terminal, at most ten times a
// second of wall time (a redraw per 0.1 s of audio cost more than a long render's
// mix), with the time left once a render looks to take more than 2 s. Off a terminal
// (a log) a render prints nothing; real-time playback reports once a second, since it
// takes as long as the scene.
#include "tools/render/cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace render {
namespace {
using Clock = std::chrono::steady_clock;
constexpr double kRedrawS = 0.1;
constexpr double kShowLeftAfterS = 2;

bool terminal() {
  static const bool t = isatty(STDERR_FILENO) != 0;
  return t;
}
double g_last_logged = -1;
bool g_started = false;
Clock::time_point g_t0, g_last_drawn;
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
  const Clock::time_point now = Clock::now();
  if (!g_started) {
    g_started = true;
    g_t0 = now;
  } else if (part < 1 && std::chrono::duration<double>(now - g_last_drawn).count() < kRedrawS) {
    return;
  }
  g_last_drawn = now;
  constexpr int kWidth = 40;
  const int filled = static_cast<int>(part * kWidth);
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = '\0';
  char left[32] = "";
  const double elapsed = std::chrono::duration<double>(now - g_t0).count();
  if (part > 0 && part < 1 && elapsed / part > kShowLeftAfterS)
    std::snprintf(left, sizeof left, "  %.0f s left", std::ceil(elapsed / part - elapsed));
  // Padded so that a shorter line covers the end of a longer one.
  std::fprintf(stderr, "\r%s [%s] %5.1f%%  %6.2f / %.2f s%-14s", what, bar, part * 100, done_s,
               total_s, left);
  std::fflush(stderr);
}

void progress_done() {
  if (terminal()) std::fprintf(stderr, "\n");
}

}  // namespace render
