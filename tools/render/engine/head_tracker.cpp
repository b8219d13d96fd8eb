// The head tracker's socket and its datagrams.
#include "tools/render/engine/head_tracker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace render {
namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr size_t kDatagramBytes = 6 * sizeof(double);

double little_endian_double(const unsigned char* b) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | b[i];
  double d = 0;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
}  // namespace

HeadPose pose_of(double x_cm, double y_cm, double z_cm, double yaw_deg, double pitch_deg,
                 double roll_deg) {
  const double y = yaw_deg * kPi / 180, p = pitch_deg * kPi / 180, r = roll_deg * kPi / 180;
  auto turn = [&](Vec v) {
    // Roll about the front axis: the top goes right.
    v = {v.x * std::cos(r) + v.y * std::sin(r), -v.x * std::sin(r) + v.y * std::cos(r), v.z};
    // Pitch about the right axis: the front goes up.
    v = {v.x, v.y * std::cos(p) + v.z * std::sin(p), -v.y * std::sin(p) + v.z * std::cos(p)};
    // Yaw about up: the front goes right.
    return Vec{v.x * std::cos(y) + v.z * std::sin(y), v.y, -v.x * std::sin(y) + v.z * std::cos(y)};
  };
  HeadPose pose;
  pose.front = turn({0, 0, 1});
  pose.up = turn({0, 1, 0});
  pose.position = {x_cm / 100, y_cm / 100, z_cm / 100};
  return pose;
}

HeadTracker::~HeadTracker() {
  if (fd_ >= 0) ::close(fd_);
}

bool HeadTracker::open(const std::string& spec, std::string* error) {
  const std::string kind = "udp:";
  char* end = nullptr;
  const unsigned long port =
      spec.rfind(kind, 0) == 0 ? std::strtoul(spec.c_str() + kind.size(), &end, 10) : 0;
  if (end == nullptr || *end != '\0' || end == spec.c_str() + kind.size() || port == 0 ||
      port > 65535) {
    *error = "--head-tracking " + spec + ": give udp:PORT, a port from 1 to 65535";
    return false;
  }
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    *error = "--head-tracking " + spec + ": cannot listen on 127.0.0.1:" + std::to_string(port) +
             " (" + std::strerror(errno) + ")";
    return false;
  }
  spec_ = spec;
  return true;
}

bool HeadTracker::poll() {
  bool fresh = false;
  unsigned char b[kDatagramBytes + 1];
  for (;;) {
    const ssize_t n = ::recv(fd_, b, sizeof b, 0);
    if (n < 0) break;  // nothing more waiting (or the socket failed: the pose holds)
    double v[6];
    bool good = size_t(n) == kDatagramBytes;
    for (int i = 0; good && i < 6; ++i) {
      v[i] = little_endian_double(b + 8 * i);
      good = std::isfinite(v[i]);
    }
    if (!good) {
      ++malformed_;
      continue;
    }
    pose_ = pose_of(v[0], v[1], v[2], v[3], v[4], v[5]);
    ++poses_;
    fresh = true;
  }
  return fresh;
}

}  // namespace render
