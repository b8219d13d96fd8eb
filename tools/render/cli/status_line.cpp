// The status line of a real-time play. On a terminal it is redrawn in place at most
// ten times a second: the time played, the device, its rate, the layout (and HRTF data
// set), the latency in force, the voices playing, the underruns so far and a meter of
// each channel's peak since the last redraw. In a log, a line a second and a line for
// each underrun, so that none passes unseen.
#include "tools/render/cli/status_line.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace render {
namespace {
using Clock = std::chrono::steady_clock;
constexpr double kRedrawS = 0.1;
constexpr int kMeterWidth = 6;
constexpr double kMeterFloorDb = -48;

bool terminal() {
  static const bool t = isatty(STDERR_FILENO) != 0;
  return t;
}
Clock::time_point g_last_drawn;
bool g_drawn = false;
double g_last_logged = -1;
uint64_t g_underruns_logged = 0;
size_t g_width = 0;

const char* channel_label(uint32_t channels, uint32_t c) {
  static const char* const kTwo[] = {"L", "R"};
  static const char* const kFour[] = {"FL", "FR", "RL", "RR"};
  static const char* const kSix[] = {"FL", "FR", "C", "LFE", "SL", "SR"};
  static const char* const kEight[] = {"FL", "FR", "C", "LFE", "BL", "BR", "SL", "SR"};
  switch (channels) {
    case 1: return "M";
    case 2: return kTwo[c];
    case 4: return kFour[c];
    case 6: return kSix[c];
    case 8: return kEight[c];
    default: return "?";
  }
}

// A peak as a bar from -48 dBFS to full scale, '!' at or over it.
std::string meter(float peak) {
  const double db = peak > 0 ? 20 * std::log10(double(peak)) : -HUGE_VAL;
  const int filled = db >= 0 ? kMeterWidth
                             : std::clamp(int(std::ceil((db - kMeterFloorDb) / -kMeterFloorDb *
                                                        kMeterWidth)),
                                          0, kMeterWidth);
  std::string m(size_t(filled), '#');
  m.resize(kMeterWidth, ' ');
  if (db >= 0) m.back() = '!';
  return m;
}
}  // namespace

std::string status_text(const DeviceNow& now, const PlayingFacts& facts) {
  const NuvDeviceStatus& d = now.device;
  char head[512];
  std::snprintf(head, sizeof head,
                "playing %6.2f / %.2f s  %s  %u Hz  %s  latency %.1f ms  voices %u  underruns "
                "%llu ",
                now.done_s, now.total_s, d.name, d.rate, facts.layout.c_str(),
                d.latency_us / 1000.0, now.voices, static_cast<unsigned long long>(d.underruns));
  std::string line = head;
  if (now.head) {
    char h[96];
    std::snprintf(h, sizeof h, " head %llu (%llu ignored)",
                  static_cast<unsigned long long>(now.head_poses),
                  static_cast<unsigned long long>(now.head_malformed));
    line += h;
  }
  for (uint32_t c = 0; c < d.channels && c < 8; ++c)
    line += std::string(" ") + channel_label(d.channels, c) + "[" + meter(d.peak[c]) + "]";
  return line;
}

void status_line(const DeviceNow& now, const PlayingFacts& facts) {
  const uint64_t underruns = now.device.underruns;
  if (!terminal()) {
    if (underruns > g_underruns_logged) {
      std::fprintf(stderr, "underrun at %.2f s: %llu so far\n", now.done_s,
                   static_cast<unsigned long long>(underruns));
      g_underruns_logged = underruns;
    }
    if (std::floor(now.done_s) > g_last_logged) {
      g_last_logged = std::floor(now.done_s);
      std::fprintf(stderr, "playing %.0f / %g s\n", std::floor(now.done_s), now.total_s);
    }
    return;
  }
  const Clock::time_point t = Clock::now();
  if (g_drawn && std::chrono::duration<double>(t - g_last_drawn).count() < kRedrawS) return;
  g_drawn = true;
  g_last_drawn = t;
  std::string line = status_text(now, facts);
  // Padded so that a shorter line covers the end of a longer one.
  const size_t width = line.size();
  if (width < g_width) line.append(g_width - width, ' ');
  g_width = width;
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
}

void status_line_done() {
  if (terminal() && g_drawn) std::fprintf(stderr, "\n");
}

}  // namespace render
