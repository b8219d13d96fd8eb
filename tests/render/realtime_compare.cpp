// Compares a real-time play recorded from a device's monitor with the offline render of
// the same scene at the same rate and layout, as a listener would hear them: the one
// constant offset of the recording found from the first onset and taken off, then every
// onset within --onset-ms of the offline one, every channel within --db in each 100 ms
// window that is within 40 dB of the loudest, and (--json) the first end-of-sample
// callback of the play against the audible end of the first sound.
//   realtime_compare OFFLINE.wav RECORDED.wav [--json PLAY.json] [--onset-ms 2] [--db 0.5]
// and, for head tracking, a tracker's datagram sent, and a recording's balance:
//   realtime_compare --send PORT YAW_DEG        (--send PORT bad: a malformed one)
//   realtime_compare --balance RECORDED.wav FROM_S TO_S   (seconds after its first onset)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
struct Sound {
  std::vector<float> x;
  int channels = 0, rate = 0;
  size_t frames() const { return channels ? x.size() / size_t(channels) : 0; }
};

bool load(const char* path, Sound* s) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (f == nullptr) {
    std::printf("FAIL: cannot read %s: %s\n", path, sf_strerror(nullptr));
    return false;
  }
  s->channels = info.channels;
  s->rate = info.samplerate;
  s->x.resize(size_t(info.frames) * size_t(info.channels));
  sf_readf_float(f, s->x.data(), info.frames);
  sf_close(f);
  return true;
}

// Onsets and ends of sound over all channels: the 1 ms envelope rising above `floor`
// after at least 50 ms below it, and falling below it for 50 ms.
struct Burst {
  size_t on, off;
};
std::vector<Burst> bursts(const Sound& s, double floor) {
  const size_t ms = size_t(s.rate) / 1000, gap = 50 * ms;
  std::vector<Burst> out;
  size_t quiet = gap, last_loud = 0;
  bool in = false;
  for (size_t w = 0; w + ms <= s.frames(); w += ms) {
    double peak = 0;
    for (size_t i = w; i < w + ms; ++i)
      for (int c = 0; c < s.channels; ++c)
        peak = std::max(peak, double(std::fabs(s.x[i * size_t(s.channels) + size_t(c)])));
    if (peak >= floor) {
      if (!in && quiet >= gap) {
        // The first sample of the window over the floor.
        size_t at = w;
        for (; at < w + ms; ++at) {
          double p = 0;
          for (int c = 0; c < s.channels; ++c)
            p = std::max(p, double(std::fabs(s.x[at * size_t(s.channels) + size_t(c)])));
          if (p >= floor) break;
        }
        out.push_back({at, at});
        in = true;
      }
      quiet = 0;
      last_loud = w + ms;
    } else {
      quiet += ms;
      if (in && quiet >= gap) {
        out.back().off = last_loud;
        in = false;
      }
    }
  }
  if (in) out.back().off = last_loud;
  return out;
}

double window_db(const Sound& s, int c, size_t from, size_t n) {
  double sum = 0;
  for (size_t i = from; i < from + n && i < s.frames(); ++i) {
    const double v = s.x[i * size_t(s.channels) + size_t(c)];
    sum += v * v;
  }
  return sum > 0 ? 10 * std::log10(sum / double(n)) : -HUGE_VAL;
}

// The first callback's time in a summary written by --json (its "callbacks" array).
bool first_callback(const char* path, double* t) {
  std::ifstream in(path);
  std::stringstream b;
  b << in.rdbuf();
  const std::string j = b.str();
  const size_t list = j.find("\"callbacks\"");
  const size_t at = list == std::string::npos ? list : j.find("\"time_s\"", list);
  if (at == std::string::npos) return false;
  *t = std::strtod(j.c_str() + j.find(':', at) + 1, nullptr);
  return true;
}
}  // namespace

// OpenTrack's datagram: x, y, z (cm), yaw, pitch, roll (degrees), little-endian.
int send_pose(int port, const char* yaw) {
  unsigned char b[48] = {};
  const bool bad = std::strcmp(yaw, "bad") == 0;
  const double v[6] = {0, 0, 0, bad ? 0 : std::atof(yaw), 0, 0};
  for (int i = 0; i < 6; ++i) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v[i], 8);
    for (int k = 0; k < 8; ++k) b[8 * i + k] = static_cast<unsigned char>(bits >> (8 * k));
  }
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const ssize_t n = sendto(fd, b, bad ? 20 : sizeof b, 0, reinterpret_cast<sockaddr*>(&to),
                           sizeof to);
  close(fd);
  return n > 0 ? 0 : 1;
}

int balance(const char* path, double from_s, double to_s) {
  Sound s;
  if (!load(path, &s) || s.channels != 2) return 1;
  const std::vector<Burst> b = bursts(s, 0.01);
  if (b.empty()) {
    std::printf("FAIL: nothing heard in %s\n", path);
    return 1;
  }
  const size_t from = b[0].on + size_t(from_s * s.rate), n = size_t((to_s - from_s) * s.rate);
  std::printf("%.3f\n", window_db(s, 0, from, n) - window_db(s, 1, from, n));
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--send") == 0) return send_pose(std::atoi(argv[2]), argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "--balance") == 0)
    return balance(argv[2], std::atof(argv[3]), std::atof(argv[4]));
  if (argc < 3) {
    std::printf("usage: realtime_compare OFFLINE.wav RECORDED.wav [--json F] [--onset-ms MS] "
                "[--db DB]\n");
    return 2;
  }
  const char* json = nullptr;
  double onset_ms = 2, tolerance_db = 0.5;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--json") == 0) json = argv[i + 1];
    if (std::strcmp(argv[i], "--onset-ms") == 0) onset_ms = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--db") == 0) tolerance_db = std::atof(argv[i + 1]);
  }
  Sound off, rec;
  if (!load(argv[1], &off) || !load(argv[2], &rec)) return 1;
  if (off.channels != rec.channels || off.rate != rec.rate) {
    std::printf("FAIL: offline %d channels at %d Hz, recorded %d at %d\n", off.channels, off.rate,
                rec.channels, rec.rate);
    return 1;
  }
  const double floor = 0.01;
  const std::vector<Burst> a = bursts(off, floor), b = bursts(rec, floor);
  if (a.empty() || b.size() < a.size()) {
    std::printf("FAIL: %zu sounds offline, %zu heard in the recording\n", a.size(), b.size());
    return 1;
  }
  int fail = 0;
  const double offset = double(b[0].on) - double(a[0].on);
  const double per_ms = off.rate / 1000.0;
  std::printf("constant offset of the recording: %.2f ms\n", offset / per_ms);
  double worst_onset = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double e = (double(b[i].on) - offset - double(a[i].on)) / per_ms;
    worst_onset = std::max(worst_onset, std::fabs(e));
    std::printf("  sound %zu: offline at %.4f s, heard %+.2f ms from it\n", i + 1,
                a[i].on / double(off.rate), e);
    if (std::fabs(e) > onset_ms) fail = 1;
  }
  // Levels in 100 ms windows, channel by channel, where the offline render is within
  // 40 dB of its loudest window.
  const size_t win = size_t(off.rate) / 10;
  double loudest = -HUGE_VAL;
  for (size_t w = 0; w + win <= off.frames(); w += win)
    for (int c = 0; c < off.channels; ++c) loudest = std::max(loudest, window_db(off, c, w, win));
  std::vector<double> worst(size_t(off.channels), 0);
  size_t windows = 0;
  for (size_t w = 0; w + win <= off.frames(); w += win) {
    const double r0 = double(w) + offset;
    if (r0 < 0 || size_t(r0) + win > rec.frames()) continue;
    for (int c = 0; c < off.channels; ++c) {
      const double o = window_db(off, c, w, win);
      if (!(o > loudest - 40)) continue;
      const double d = window_db(rec, c, size_t(std::llround(r0)), win) - o;
      worst[size_t(c)] = std::max(worst[size_t(c)], std::fabs(d));
      ++windows;
    }
  }
  for (int c = 0; c < off.channels; ++c) {
    std::printf("  channel %d: largest difference %.3f dB in 100 ms windows\n", c,
                worst[size_t(c)]);
    if (worst[size_t(c)] > tolerance_db) fail = 1;
  }
  if (windows == 0) {
    std::printf("FAIL: no window to compare\n");
    fail = 1;
  }
  if (json != nullptr) {
    double t = 0;
    if (!first_callback(json, &t)) {
      std::printf("FAIL: no callback in %s\n", json);
      fail = 1;
    } else {
      const double end_s = a[0].off / double(off.rate);
      std::printf("callback at %.4f s as heard, the first sound's audible end at %.4f s: %+.1f "
                  "ms\n",
                  t, end_s, (t - end_s) * 1000);
    }
  }
  std::printf("%s: onsets within %.2f ms (tolerance %.1f), levels within %.1f dB\n",
              fail ? "FAIL" : "PASS", worst_onset, onset_ms, tolerance_db);
  return fail;
}
