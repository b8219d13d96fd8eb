// The scene clock and the automation schedule, checked from the code: frame counts and
// event frames at every rate (an hour's render computed, not rendered), the frames at
// which what moves is sent, and nothing sent for what holds still.
#include "tools/render/engine/scene_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tools/render/engine/automation.h"

namespace render {
namespace {

TEST(SceneClock, FramesAreRoundTimeTimesRateAtEveryRate) {
  const struct {
    uint32_t rate;
    double t_s;
    uint64_t frame;
  } cases[] = {
      {11025, 10, 110250},  {22050, 10, 220500},          {11025, 60, 661500},
      {22050, 60, 1323000}, {22050, 4 * 3600, 317520000}, {8000, 0.123, 984},
      {44100, 0.123, 5424}, {48000, 0.123, 5904},         {192000, 4 * 3600, 2764800000},
      {11025, 0.0001, 1},   {44100, 1.2345, 54441},       {96000, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz at " + std::to_string(c.t_s) + " s");
    EXPECT_EQ(frame_at(c.t_s, c.rate), c.frame);
    // Back and forth: the time of an event's frame is within half a frame of it.
    EXPECT_NEAR(time_at(frame_at(c.t_s, c.rate), c.rate), c.t_s, 0.5 / c.rate);
  }
}

TEST(SceneClock, EventsComeOutInOrderOfFrameThenKind) {
  EventQueue q;
  q.push({500, Event::start, 3});
  q.push({100, Event::automate, 1});
  q.push({500, Event::stop, 2});
  q.push({100, Event::start, 0});
  q.push({500, Event::start, 1});
  const std::vector<std::tuple<uint64_t, Event::Kind, uint32_t>> expected{{100, Event::start, 0},
                                                                          {100, Event::automate, 1},
                                                                          {500, Event::stop, 2},
                                                                          {500, Event::start, 1},
                                                                          {500, Event::start, 3}};
  std::vector<std::tuple<uint64_t, Event::Kind, uint32_t>> seen;
  for (; !q.empty(); q.pop()) seen.emplace_back(q.top().frame, q.top().kind, q.top().voice);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(q.next_frame(), kNoFrame);
}

// The frames at which a voice's automation is sent from its start on, up to `until`.
std::vector<uint64_t> updates(const Automation& a, uint64_t start, uint64_t until) {
  std::vector<uint64_t> frames;
  for (uint64_t f = next_update(a, start); f < until; f = next_update(a, f)) frames.push_back(f);
  return frames;
}

Voice voice_at(double start_s) {
  Voice v;
  v.path.start_s = start_s;
  return v;
}

TEST(Automation, NothingIsSentForWhatHoldsStill) {
  Voice fixed = voice_at(1);
  fixed.volume = {90, {}};
  fixed.occlusion = {0, {{0, 0.5}, {2, 0.5}}};  // key frames, one value
  fixed.cone = true;                            // a cone that does not spin
  const Automation a = automation_of(fixed, 48000);
  EXPECT_TRUE(updates(a, 48000, UINT64_MAX).empty());
  EXPECT_EQ(due_at(a, 48000), 0);
  Scene still;
  EXPECT_TRUE(updates(listener_automation(still, 44100), 0, UINT64_MAX).empty());
  // Facing what stands still, or key frames of one orientation: the first send holds.
  still.voices.push_back(fixed);
  still.listener.facing.kind = Facing::look_at_voice;
  still.listener.facing.voice = 0;
  EXPECT_TRUE(updates(listener_automation(still, 44100), 0, UINT64_MAX).empty());
  still.listener.facing = {};
  still.listener.facing.kind = Facing::keys;
  still.listener.facing.fronts = {{0, {1, 0, 0}}, {3, {1, 0, 0}}};
  EXPECT_TRUE(updates(listener_automation(still, 44100), 0, UINT64_MAX).empty());
}

// The listener turns while its key frames differ, for ever when it turns on its own,
// and while what it looks at moves: the voice as it plays, or the listener on its path.
TEST(Automation, AListenerTurnsWhileWhatItFacesMoves) {
  const uint32_t rate = 48000;
  Scene s;
  s.duration_s = 60;
  Voice car = voice_at(2);
  car.loops = 0;
  car.stop_s = 3;  // plays from 2 s to 5 s
  car.path.kind = Path::line;
  car.path.at = {-10, 0, 5};
  car.path.to = {10, 0, 5};
  car.path.period_s = 10;  // still moving when it stops
  s.voices.push_back(car);
  Facing& f = s.listener.facing;
  f.kind = Facing::look_at_voice;
  f.voice = 0;
  Automation a = listener_automation(s, rate);
  std::vector<uint64_t> u = updates(a, 0, UINT64_MAX);
  ASSERT_FALSE(u.empty());
  EXPECT_EQ(u.front(), frame_at(2, rate));
  EXPECT_EQ(u.back(), frame_at(5, rate)) << "nothing after the voice's sound ends";
  EXPECT_EQ(due_at(a, frame_at(3, rate)), kFacing);

  f.kind = Facing::look_at_point;
  s.listener.path.kind = Path::line;
  s.listener.path.to = {0, 0, 4};
  s.listener.path.period_s = 4;
  a = listener_automation(s, rate);
  EXPECT_EQ(due_at(a, frame_at(1, rate)), kPlace | kFacing);
  EXPECT_EQ(updates(a, 0, UINT64_MAX).back(), frame_at(4, rate));

  s.listener.path = {};
  f.kind = Facing::keys;
  f.ups = {{1, {0, 1, 0}}, {1.5, {0, 1, 0}}, {2.5, {1, 1, 0}}};
  a = listener_automation(s, rate);
  u = updates(a, 0, UINT64_MAX);
  EXPECT_EQ(u.front(), frame_at(1.5, rate)) << "the first two key frames are alike";
  EXPECT_EQ(u.back(), frame_at(2.5, rate));

  f = {};
  f.kind = Facing::turn;
  a = listener_automation(s, rate);
  EXPECT_EQ(due_at(a, frame_at(3000, rate)), kFacing);
}

TEST(Automation, AFadeIsSentEveryStepBetweenItsKeyFramesAndNeverAfter) {
  const uint32_t rates[] = {8000, 11025, 22050, 44100, 48000, 192000};
  for (uint32_t rate : rates) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    Voice v = voice_at(0.3);
    v.volume = {0, {{0.5, 0}, {2.5, 127}}};  // moves from 0.8 s to 2.8 s of the scene
    const Automation a = automation_of(v, rate);
    const uint64_t start = frame_at(0.3, rate), from = frame_at(0.8, rate),
                   to = frame_at(2.8, rate);
    const std::vector<uint64_t> f = updates(a, start, UINT64_MAX);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.front(), from);
    EXPECT_EQ(f.back(), to);
    for (size_t i = 1; i < f.size(); ++i)
      ASSERT_LE(time_at(f[i] - f[i - 1], rate), kAutomationStepS) << "after frame " << f[i - 1];
    EXPECT_EQ(due_at(a, to), kVolume);  // the last value
    EXPECT_EQ(due_at(a, to + 1), 0);
    EXPECT_EQ(due_at(a, from - 1), 0);
  }
}

TEST(Automation, KeyFramesAndPathsLandOnTheirOwnFrames) {
  const uint32_t rate = 22050;
  Voice v = voice_at(60);
  v.obstruction = {0, {{0, 0}, {0.123, 0}, {0.2, 1}, {0.9, 0.3}}};  // a corner at 0.2
  v.path.kind = Path::line;
  v.path.period_s = 0.05;
  v.path.to = {1, 0, 0};
  const Automation a = automation_of(v, rate);
  const std::vector<uint64_t> f = updates(a, frame_at(60, rate), frame_at(62, rate));
  for (double key : {60.05, 60.123, 60.2, 60.9}) {
    SCOPED_TRACE(key);
    EXPECT_NE(std::find(f.begin(), f.end(), frame_at(key, rate)), f.end());
  }
  EXPECT_EQ(due_at(a, frame_at(60.01, rate)), kPlace);
  EXPECT_EQ(due_at(a, frame_at(60.1, rate)), 0);
  EXPECT_EQ(due_at(a, frame_at(60.5, rate)), kObstruction);
  EXPECT_EQ(f.back(), frame_at(60.9, rate));
}

TEST(Automation, OrbitsAndSpinningConesMoveForEver) {
  Voice v = voice_at(2);
  v.path.kind = Path::orbit;
  v.cone = true;
  v.cone_spin_s = 3;
  const Automation a = automation_of(v, 44100);
  const uint64_t late = frame_at(3 * 3600, 44100);
  EXPECT_EQ(due_at(a, late), kPlace | kCone);
  EXPECT_LE(next_update(a, late) - late, uint64_t(kAutomationStepS * 44100));
}

}  // namespace
}  // namespace render
