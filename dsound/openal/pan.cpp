// Placement by stereo pan, as DirectSound3D's default algorithm renders a buffer on
// stereo (and mono) speakers: a left/right pan from the direction alone, front and
// back of a side panned alike, elevation ignored but for the distance, and the total
// power the same at every angle. Wine's DirectSound3D, measured, sends power to the
// right in proportion to (1 + s) / 2, s being the azimuth folded to the front over
// 90 degrees; this follows it.
//
// OpenAL Soft's own panner cannot do that (it is quieter behind and above and pans
// far more steeply), but its stereo decode of a source on the plane across the
// listener (no front or back component) is exactly linear: left (1 - r) / 2, right
// (1 + r) / 2 for a unit direction with right component r. So each source is placed
// there, head-relative, at the r that gives the pan's balance, with every gain
// (distance law, cone, volume, the mute beyond the maximum) and the Doppler shift
// worked out here from the true positions, as OpenAL Soft works them out in 3D.
//
// Quad and 5.1 extend the same law: the angle the stereo pan takes (off the median
// plane), on the front or the back by the sign of the front component, puts a source
// between two adjacent speakers, and its power goes to them linearly in the angle
// between them, as stereo's goes to speakers at -90 and +90 degrees. Each pair of
// adjacent speakers is a stereo mix of its own (engine.cpp sums them into the
// layout's channels), where the voice is placed as on stereo; it plays on no other
// pair, and moves from pair to pair as pair_moves.cpp does it.
#include <algorithm>
#include <cmath>

#include "dsound/openal/engine.h"

namespace dsal {
namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr float kSpeedOfSound = 343.3f;
constexpr float kMaxPitch = 1e6f;  // the mixer clamps its step long before this
constexpr float kMaxGain = 4.0f;   // the pan's compensation lifts a source by up to sqrt(2)

struct V {
  double x, y, z;
};
V v(const Vec3& a) { return {a.x, a.y, a.z}; }
V sub(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(V a) { return std::sqrt(dot(a, a)); }
V unit(V a) {
  const double n = length(a);
  return n > 0 ? V{a.x / n, a.y / n, a.z / n} : V{0, 0, 0};
}

// The pan position from -1 (left only) to +1 (right only) of a source at `to` from
// the listener: its angle off the median plane over 90 degrees, so a source behind
// pans as its mirror image in front, and straight above or below is centred.
double pan_of(V to, const ListenerParams& l) {
  const V right = unit(cross(v(l.top), v(l.front)));  // left-handed: top x front is right
  const double d = length(to);
  if (d == 0) return 0;
  return std::asin(std::clamp(dot(to, right) / d, -1.0, 1.0)) * 2 / kPi;
}

// The direction of a source at `to` for the speaker pairs, in degrees clockwise from
// ahead (-180..180): the stereo pan's angle off the median plane, moved behind when
// the source is behind the listener; straight above or below counts as ahead.
double azimuth_of(V to, const ListenerParams& l) {
  const double lateral = pan_of(to, l) * 90;
  const V front = unit(v(l.front));
  if (dot(to, front) >= 0) return lateral;
  return lateral >= 0 ? 180 - lateral : -180 - lateral;
}

// The pair of `layout`'s 3D mixes a source at `azimuth` lies between, and its place
// from 0 (the pair's left speaker) to 1 (its right one).
int pair_of(const SpeakerLayout& layout, double azimuth, double* t) {
  for (int i = layout.first_3d; i < layout.count; ++i) {
    const SpeakerPair& p = layout.mixes[i];
    const double span = p.right_deg - p.left_deg;
    const double from_left = std::fmod(azimuth - p.left_deg + 720, 360);
    if (from_left <= span) {
      *t = from_left / span;
      return i;
    }
  }
  *t = 0;
  return layout.first_3d;
}

// DirectSound's law, min/d, clamped at the two distances (none when they cross).
double distance_gain(double d, const Params3D& p) {
  if (p.max_distance < p.min_distance) return 1;
  d = std::clamp(d, double(p.min_distance), double(p.max_distance));
  return p.min_distance / d;
}

// The cone as OpenAL Soft renders it: full gain inside, linear in gain between the
// angles, the outside volume beyond; angles are whole cones, twice the angle off axis.
double cone_gain(V to_listener, const Params3D& p) {
  const V axis = unit(v(p.cone_orientation));
  if (p.inside_angle >= 360 || length(axis) == 0) return 1;
  const double cosine = std::clamp(dot(axis, unit(to_listener)), -1.0, 1.0);
  const double angle = 2 * std::acos(cosine) * 180 / kPi;
  if (angle <= p.inside_angle) return 1;
  const double outside = db100_to_gain(p.outside_volume);
  if (angle >= p.outside_angle) return outside;
  const double t = (angle - p.inside_angle) / (double(p.outside_angle) - p.inside_angle);
  return 1 + (outside - 1) * t;
}

// The Doppler factor as OpenAL Soft computes it, from the velocities along the line
// from the source to the listener.
double doppler(V to_listener, const Params3D& p, const ListenerParams& l) {
  const V dir = unit(to_listener);
  const double vss = dot(v(p.velocity), dir), vls = dot(v(l.velocity), dir);
  if (!(vls < kSpeedOfSound)) return 0;  // the listener outruns the sound
  if (!(vss < kSpeedOfSound)) return kMaxPitch;
  return (kSpeedOfSound - vls) / (kSpeedOfSound - vss);
}

bool pans(const Engine& e) { return !e.hrtf && (e.channels <= 2 || e.layout != nullptr); }

// The stereo position r and gain of a pan putting power `right` to the right and
// `left` to the left (summing to 1): amplitudes a = sqrt(right) and b = sqrt(left)
// come from the decode of direction r = (a - b) / (a + b) at gain (a + b). Both
// powers are given, so that stereo's are computed as they always were, to the bit.
void stereo_place(double right, double left, double* r, double* gain) {
  const double a = std::sqrt(std::clamp(right, 0.0, 1.0));
  const double b = std::sqrt(std::clamp(left, 0.0, 1.0));
  *r = (a - b) / (a + b);
  *gain = a + b;
}

// OpenAL's listener frame: x to the right, y up; the source is never in front or behind.
void place_at(ALuint source, double r, double gain) {
  alSource3f(source, AL_POSITION, static_cast<ALfloat>(r),
             static_cast<ALfloat>(std::sqrt(std::max(0.0, 1 - r * r))), 0);
  alSourcef(source, AL_GAIN, static_cast<ALfloat>(gain));
}
}  // namespace

void choose_placement(Engine& e) {
  const bool pan = pans(e);
  if (pan == e.pan) return;
  e.pan = pan;
  for (int i = 0; i < e.mix_count; ++i) {
    use_mix(e, i);
    alDopplerFactor(pan ? 0.0f : 1.0f);
  }
  for (SecondaryBuffer* b : e.buffers)
    if (b->has_3d()) b->set_placement();
}

void SecondaryBuffer::set_placement() {
  if (engine_->pan) {
    every_source([](ALuint s, int) {
      alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
      alSourcef(s, AL_ROLLOFF_FACTOR, 0);
      alSource3f(s, AL_VELOCITY, 0, 0, 0);
      alSource3f(s, AL_DIRECTION, 0, 0, 0);
      alSourcef(s, AL_CONE_INNER_ANGLE, 360);
      alSourcef(s, AL_CONE_OUTER_ANGLE, 360);
      alSourcef(s, AL_MAX_GAIN, kMaxGain);
    });
    place_by_pan();
    return;
  }
  // OpenAL Soft's own panner runs on single-mix engines only.
  const ALuint s = lead_source();
  alSourcei(s, AL_SOURCE_RELATIVE, AL_FALSE);
  alSourcef(s, AL_ROLLOFF_FACTOR, 1);
  alSourcef(s, AL_MAX_GAIN, 1);
  send_3d(kAll3D);
  alSourcef(lead_source(), AL_PITCH, rate_pitch());
}

void SecondaryBuffer::place_by_pan() {
  const Params3D& p = params_.current;
  const ListenerParams& l = engine_->listener.current;
  const V to = sub(v(p.position), v(l.position));
  const V back = {-to.x, -to.y, -to.z};
  double gain = muted_beyond_max() ? 0.0 : db100_to_gain(volume_);
  gain *= distance_gain(length(to), p) * cone_gain(back, p);
  const auto pitch =
      static_cast<ALfloat>(std::min(rate_pitch() * doppler(back, p, l), double(kMaxPitch)));
  const SpeakerLayout* layout = engine_->layout;
  double r = 0, compensation = 1, t = 0;
  int active = first_mix_;
  if (layout != nullptr) {
    active = pair_of(*layout, azimuth_of(to, l), &t);
    stereo_place(t, 1 - t, &r, &compensation);
  } else if (engine_->channels != 1) {  // one speaker hears every direction alike
    const double pan = pan_of(to, l);
    stereo_place((1 + pan) / 2, (1 - pan) / 2, &r, &compensation);
  }
  // The pair it lies between hears it; a pair it leaves fades it out at the same
  // pitch, in step, and a pair it joins is given all this when it does.
  wanted_ = 1u << (active - first_mix_);
  join_r_ = r;
  join_gain_ = gain * compensation;
  pitch_ = pitch;
  each_source([&](ALuint s, int i) {
    if (first_mix_ + i == active)
      place_at(s, r, gain * compensation);
    else
      alSourcef(s, AL_GAIN, 0);
    alSourcef(s, AL_PITCH, pitch);
  });
  if (!playing_) settle_pairs();
}

void SecondaryBuffer::place_joining(ALuint source) const {
  place_at(source, join_r_, join_gain_);
  alSourcef(source, AL_PITCH, pitch_);
}

}  // namespace dsal
