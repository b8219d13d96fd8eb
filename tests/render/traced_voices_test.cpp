// A replayed session's record, from the calls alone: a voice each time a sound starts,
// from its start to where its data ends or it is stopped, with the places it was sent
// as key frames thinned without losing their shape.
#include "tools/render/replay/traced_voices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "tests/render/trace_bytes.h"
#include "tools/render/engine/facing.h"
#include "tools/render/replay/trace_source.h"

namespace render {
namespace {
using trace::Entry;

struct Call {
  double t;
  Entry entry;
  std::vector<uint32_t> args;
  uint32_t result = 0;
};

trace::Record record_of(const Call& c) {
  trace::Record r;
  r.type = trace::RecordType::call;
  r.entry = uint8_t(c.entry);
  r.has_result =
      c.entry == Entry::set_data || c.entry == Entry::allocate || c.entry == Entry::activate;
  r.result = c.result;
  for (size_t i = 0; i < c.args.size(); ++i) r.args[i] = c.args[i];
  return r;
}

uint32_t word(float f) {
  uint32_t w = 0;
  std::memcpy(&w, &f, 4);
  return w;
}

// Pool voice 1 (the provider's voice 0) bound to half a second of 16-bit data at
// 22050 Hz, of content `hash`.
std::vector<Call> bound(double t, uint32_t hash = 7) {
  return {{t, Entry::allocate, {}, 1},
          {t, Entry::set_data, {1, 1, 1, 22050, 22050, 16, 1, hash, 0}, 1}};
}

struct Heard {
  const char* name;
  double from, to;
};

struct RecordCase {
  const char* what;
  std::vector<Call> calls;  // after the binding at 0
  std::vector<Heard> voices;
};

TEST(TracedVoices, AVoiceEachTimeASoundStartsUntilItsDataEndsOrItIsStopped) {
  const RecordCase cases[] = {
      {"played once", {{1, Entry::start, {1}}}, {{"voice 0, sound 1", 1, 1.5}}},
      {"stopped early",
       {{1, Entry::start, {1}}, {1.2, Entry::stop, {1}}},
       {{"voice 0, sound 1", 1, 1.2}}},
      {"ended early",
       {{1, Entry::start, {1}}, {1.1, Entry::end, {1}}},
       {{"voice 0, sound 1", 1, 1.1}}},
      {"looped for ever, released",
       {{0.5, Entry::set_loop_count, {1, 0}}, {1, Entry::start, {1}}, {3, Entry::release, {1}}},
       {{"voice 0, sound 1", 1, 3}}},
      {"started again while playing",
       {{1, Entry::start, {1}}, {1.2, Entry::start, {1}}},
       {{"voice 0, sound 1", 1, 1.2}, {"voice 0, sound 1", 1.2, 1.7}}},
      {"resumed while playing",
       {{1, Entry::start, {1}}, {1.2, Entry::resume, {1}}},
       {{"voice 0, sound 1", 1, 1.5}}},
      {"resumed after a stop, from its offset",
       {{1, Entry::start, {1}},
        {1.1, Entry::stop, {1}},
        {1.5, Entry::set_offset, {1, 11025}},
        {2, Entry::resume, {1}}},
       {{"voice 0, sound 1", 1, 1.1}, {"voice 0, sound 1", 2, 2.25}}},
      {"twice with a loop of its first half",
       {{0.5, Entry::set_loop_count, {1, 2}},
        {0.5, Entry::set_loop_block, {1, 0, 11025}},
        {1, Entry::start, {1}}},
       {{"voice 0, sound 1", 1, 1.75}}},
      {"at twice its rate",
       {{0.5, Entry::set_playback_rate, {1, 44100}}, {1, Entry::start, {1}}},
       {{"voice 0, sound 1", 1, 1.25}}},
      {"until the deactivation",
       {{1, Entry::start, {1}}, {1.1, Entry::activate, {0}, 0}},
       {{"voice 0, sound 1", 1, 1.1}}},
      {"a failed deactivation leaves it playing",
       {{1, Entry::start, {1}}, {1.1, Entry::activate, {0}, 5}},
       {{"voice 0, sound 1", 1, 1.5}}},
      {"another sound bound",
       {{1, Entry::start, {1}},
        {1.3, Entry::set_data, {1, 1, 1, 22050, 22050, 16, 1, 9, 0}, 1},
        {1.4, Entry::start, {1}}},
       {{"voice 0, sound 1", 1, 1.3}, {"voice 0, sound 2", 1.4, 1.9}}},
      {"a binding the provider refused plays nothing",
       {{0.5, Entry::set_data, {1, 1, 1, 22050, 22050, 16, 1, 9, 0}, 0}, {1, Entry::start, {1}}},
       {}},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    SessionRecord record;
    TracedVoices told(record);
    std::vector<Call> calls = bound(0);
    calls.insert(calls.end(), c.calls.begin(), c.calls.end());
    for (const Call& call : calls) told.call(record_of(call), call.t);
    record.ended(10);
    ASSERT_EQ(record.told.voices.size(), c.voices.size());
    for (size_t i = 0; i < c.voices.size(); ++i) {
      EXPECT_EQ(record.told.voices[i].name, c.voices[i].name) << i;
      EXPECT_NEAR(record.played[i].from_s, c.voices[i].from, 1e-9) << i;
      EXPECT_NEAR(record.played[i].to_s, c.voices[i].to, 1e-9) << i;
    }
  }
}

// Places sent every 5 ms, as a render sends them: the key frames kept lie within a
// centimetre of every place sent, and only as many are kept as the shape needs.
TEST(TracedVoices, PlacesSentOftenKeepTheirShapeInFewKeyFrames) {
  static constexpr double kPi = 3.14159265358979323846;
  struct Shape {
    const char* what;
    Vec (*at)(double t);
    size_t most_keys;  // over 8 s
  } shapes[] = {
      {"standing still",
       [](double) {
         return Vec{1, 0, 2};
       },
       2},
      {"a line",
       [](double t) {
         return Vec{-60 + 15 * t, 0, 8};
       },
       8 * 200 / 64 + 2},
      {"a circle of 4 m in 4 s",
       [](double t) {
         return Vec{4 * std::sin(t * kPi / 2), 0, 4 * std::cos(t * kPi / 2)};
       },
       400},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.what);
    SessionRecord record;
    TracedVoices told(record);
    for (const Call& call : bound(0)) told.call(record_of(call), call.t);
    told.call(record_of({0, Entry::set_loop_count, {1, 0}}), 0);
    told.call(record_of({0, Entry::start, {1}}), 0);
    std::vector<Vec> sent;
    for (int i = 0; i <= 1600; ++i) {
      const double t = i * 0.005;
      const Vec p = s.at(t);
      // As the provider takes them: floats.
      const Vec f{float(p.x), float(p.y), float(p.z)};
      sent.push_back(f);
      told.call(
          record_of(
              {t, Entry::set_position, {1, word(float(p.x)), word(float(p.y)), word(float(p.z))}}),
          t);
    }
    const Path& path = record.told.voices.at(0).path;
    EXPECT_LE(path.keys.size(), s.most_keys);
    double worst = 0;
    for (int i = 0; i <= 1600; ++i) {
      const Vec k = position_at(path, i * 0.005);
      worst = std::max(worst, std::hypot(k.x - sent[i].x, k.y - sent[i].y, k.z - sent[i].z));
    }
    EXPECT_LT(worst, 0.0101) << path.keys.size() << " key frames";
  }
}

// A listener turned every 5 ms, as a render or a head tracker turns it: the replay's
// record turns it the same way, within a degree, in a few key frames.
TEST(TracedVoices, AListenerTurnedOftenKeepsItsTurnInFewKeyFrames) {
  static constexpr double kPi = 3.14159265358979323846;
  SessionRecord record;
  TracedVoices told(record);
  const auto heading = [&](double t) { return std::min(t, 2.0) / 2 * kPi / 2; };
  for (int i = 0; i <= 600; ++i) {
    const double t = i * 0.005, a = heading(t);
    told.call(record_of({t,
                         Entry::set_orientation,
                         {trace::kListenerHandle, word(float(std::sin(a))), word(0),
                          word(float(std::cos(a))), word(0), word(1), word(0)}}),
              t);
  }
  told.finish();
  const Facing& f = record.told.listener.facing;
  ASSERT_EQ(f.kind, Facing::keys);
  EXPECT_LE(f.fronts.size(), 40u);
  EXPECT_EQ(f.fronts.size(), f.ups.size());
  double worst = 0;
  for (int i = 0; i <= 600; ++i) {
    const double t = i * 0.005;
    const double off = heading_deg(listener_facing(record.told, t).front) - heading(t) * 180 / kPi;
    worst = std::max(worst, std::fabs(off));
  }
  EXPECT_LT(worst, 1.0) << f.fronts.size() << " key frames";
  // Facing one way all along is no turn.
  SessionRecord still;
  TracedVoices once(still);
  for (const double t : {0.0, 1.0})
    once.call(
        record_of({t,
                   Entry::set_orientation,
                   {trace::kListenerHandle, word(1), word(0), word(0), word(0), word(1), word(0)}}),
        t);
  once.finish();
  EXPECT_EQ(still.told.listener.facing.kind, Facing::fixed);
  EXPECT_EQ(still.told.listener.front.x, 1);
}

struct LengthCase {
  const char* what;
  std::vector<uint8_t> trace;
  double duration_s;  // -d, 0 for none
  uint64_t frames;    // at 44100 Hz
  bool cut;           // with a warning that it was cut
};

// How long a replay renders: the session to its last call, -d's length, and never more
// than a render's longest, however far apart the calls (the frame count cannot wrap).
TEST(ReplayLength, TheSessionOrDsLengthButNeverBeyondFourHours) {
  TraceBytes three;
  three.call(Entry::startup, 0, {}).call(Entry::shutdown, 3000000, {});
  const LengthCase cases[] = {
      {"three seconds", three.bytes(), 0, 132300, false},
      {"three seconds cut to two", three.bytes(), 2, 88200, false},
      {"three seconds run on to five", three.bytes(), 5, 220500, false},
      {"ages apart", ages_apart(), 0, 4ull * 3600 * 44100, true},
      {"ages apart cut to two", ages_apart(), 2, 88200, false},
      {"at the end of time", at_the_end_of_time(), 0, 4ull * 3600 * 44100, true},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.what);
    TraceSource t;
    std::string error, warning;
    ASSERT_TRUE(trace_source_of(c.trace, "hostile.k3t", &t, &error)) << error;
    EXPECT_EQ(replay_frames(t, 44100, c.duration_s, &warning), c.frames);
    EXPECT_EQ(warning.find("cut at 4:00:00") != std::string::npos, c.cut) << warning;
    // Where the walk puts each call: in order, however far apart.
    uint64_t last = 0;
    for (RecordWalk w(t.trace, 44100); !w.done(); w.next()) {
      EXPECT_GE(w.frame(), last);
      last = w.frame();
    }
  }
}

}  // namespace
}  // namespace render
