// A head tracker's poses as OpenTrack sends them with its "UDP over network" output:
// each datagram six little-endian doubles, x, y, z in centimetres and yaw, pitch, roll
// in degrees, read on the loopback address without waiting.
#pragma once

#include <cstdint>
#include <string>

#include "tools/render/scene/scene.h"

namespace render {

struct HeadPose {
  Vec front{0, 0, 1}, up{0, 1, 0};
  Vec position;  // metres
};

// The listener's orientation for a tracker's angles: yaw turns to the right (about
// up), pitch looks up, roll tilts the top of the head to the right; applied roll,
// then pitch, then yaw.
HeadPose pose_of(double x_cm, double y_cm, double z_cm, double yaw_deg, double pitch_deg,
                 double roll_deg);

class HeadTracker {
 public:
  HeadTracker() = default;
  ~HeadTracker();
  HeadTracker(const HeadTracker&) = delete;
  HeadTracker& operator=(const HeadTracker&) = delete;

  // "udp:PORT": a socket on 127.0.0.1:PORT; false with `error`.
  bool open(const std::string& spec, std::string* error);
  // Reads every datagram waiting, never waiting itself; true when a good one came.
  // The last good pose holds; a datagram of another size, or with a value that is not
  // a finite number, is counted and ignored.
  bool poll();
  bool has_pose() const { return poses_ > 0; }
  const HeadPose& pose() const { return pose_; }
  uint64_t poses() const { return poses_; }
  uint64_t malformed() const { return malformed_; }
  const std::string& spec() const { return spec_; }

 private:
  int fd_ = -1;
  std::string spec_;
  HeadPose pose_;
  uint64_t poses_ = 0, malformed_ = 0;
};

}  // namespace render
