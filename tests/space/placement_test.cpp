// Placement of the listener and the voices: what is stored, what is reported, and
// what reaches DirectSound3D, in which bracket.
#include <cmath>

#include "tests/support/fixture.h"

namespace scripted {
namespace {

using PlacementTest = ProviderTest;

// The placement calls take a listener or a voice through the same pointer type; a voice is passed
// as the address of its own kind word.
ObjectKind* as_object(Sample3D* v) { return &v->kind; }

struct Vec {
  float x, y, z;
};

// The outputs start at -1, so a call that writes nothing is told apart from one that reports
// zeros. The tests of invalid handles depend on this; velocity_of and orientation_of do the same.
Vec position_of(ObjectKind* o) {
  Vec p{-1, -1, -1};
  KEV_3D_position(o, &p.x, &p.y, &p.z);
  return p;
}
Vec velocity_of(ObjectKind* o) {
  Vec p{-1, -1, -1};
  KEV_3D_velocity(o, &p.x, &p.y, &p.z);
  return p;
}
struct Orientation {
  Vec front, up;
};
Orientation orientation_of(ObjectKind* o) {
  Orientation r{{-1, -1, -1}, {-1, -1, -1}};
  KEV_3D_orientation(o, &r.front.x, &r.front.y, &r.front.z, &r.up.x, &r.up.y, &r.up.z);
  return r;
}

// A macro rather than a function, so that a failure names the line of the calling test. The vector
// expression is evaluated once, and the components are compared exactly, without a tolerance.
#define EXPECT_VEC(v, X, Y, Z) \
  do {                         \
    const Vec got_ = (v);      \
    EXPECT_EQ(got_.x, (X));    \
    EXPECT_EQ(got_.y, (Y));    \
    EXPECT_EQ(got_.z, (Z));    \
  } while (0)

TEST_F(PlacementTest, VoiceWithBufferStoresAndSendsEachValueInItsOwnLockedBracket) {
  activate();
  Sample3D* v = bound_voice(16, 22050, 1000);
  ASSERT_NE(v, nullptr);
  ObjectKind* o = as_object(v);

  // Velocity is given per millisecond and sent per second, so 0.25 goes out as 250 and -1 as
  // -1000. Of the orientation's six numbers only the front vector, the first three, reaches the
  // buffer, as its cone orientation.
  KEV_set_3D_position(o, 1.5f, -2, 3);
  KEV_set_3D_velocity_vector(o, 0.25f, 0, -1);
  KEV_set_3D_orientation(o, 0, 1, 0, 1, 0, 0);

  EXPECT_TRUE(
      matches(log_without_noise(), {
                                       {"3d1", "SetPosition", {1.5, -2, 3, DS3D_IMMEDIATE}},
                                       {"3d1", "SetVelocity", {250, 0, -1000, DS3D_IMMEDIATE}},
                                       {"3d1", "SetConeOrientation", {0, 1, 0, DS3D_IMMEDIATE}},
                                   }));
  // One bracket per call: lock, preference, call, preference, unlock.
  int locks = 0;
  // This walks the full log, because the lock entries being counted do not appear in the filtered
  // list matched above.
  for (const Call& c : log()) {
    if (c.method == "NUV_lock") ++locks;
    if (c.object == "3d1") {
      EXPECT_TRUE(c.host_lock_held) << describe(c);
    }
  }
  // Three setters must give exactly three locks: a shared bracket would give fewer, a second lock
  // inside one call more. The depth of 0 shows that each lock was released again.
  EXPECT_EQ(locks, 3);
  EXPECT_FALSE(host().lock_ever_nested());
  EXPECT_EQ(host().lock_depth(), 0);

  EXPECT_VEC(position_of(o), 1.5f, -2.0f, 3.0f);
  EXPECT_VEC(velocity_of(o), 0.25f, 0.0f, -1.0f);  // per millisecond, as stored
  const Orientation r = orientation_of(o);
  EXPECT_VEC(r.front, 0.0f, 1.0f, 0.0f);
  EXPECT_VEC(r.up, 1.0f, 0.0f, 0.0f);  // a voice's up vector is kept, never sent
}

TEST_F(PlacementTest, VelocityFromDirectionAndMagnitude) {
  struct Case {
    Vec dir;
    float magnitude;
    Vec reported;
    Vec sent;
  };
  // The stored velocity is the direction times the magnitude as given, and the sent one is 1000
  // times that. The direction (3, 4, 0) has length 5, so with magnitude 2 a normalising version
  // would report (1.2, 1.6, 0) instead of (6, 8, 0). A negative magnitude reverses the direction.
  const Case cases[] = {
      {{0, 0, 1}, 0.5f, {0, 0, 0.5f}, {0, 0, 500}},
      {{3, 4, 0}, 2, {6, 8, 0}, {6000, 8000, 0}},  // not normalised
      {{1, -1, 0}, -0.002f, {-0.002f, 0.002f, 0}, {-2, 2, 0}},
  };
  activate();
  Sample3D* v = bound_voice(8, 11025, 100);
  ASSERT_NE(v, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magnitude);
    // Starts each case with an empty log, since the match below allows exactly one SetVelocity.
    clear_log();
    KEV_set_3D_velocity(as_object(v), c.dir.x, c.dir.y, c.dir.z, c.magnitude);
    EXPECT_VEC(velocity_of(as_object(v)), c.reported.x, c.reported.y, c.reported.z);
    EXPECT_TRUE(matches(log_without_noise(),
                        {{"3d1", "SetVelocity", {c.sent.x, c.sent.y, c.sent.z, DS3D_IMMEDIATE}}}));
  }
}

TEST_F(PlacementTest, VelocitySentPerSecondIsRoundedToSinglePrecision) {
  activate();
  ObjectKind* l = KEV_3D_open_listener();
  KEV_set_3D_velocity_vector(l, 0.1f, 1e-3f, 3.3f);
  const auto calls = log_without_noise();
  ASSERT_EQ(calls.size(), 1u);
  // The expected value is built in the same steps: widen to double, multiply, round to float, then
  // widen for the log's double arguments. For example 0.1f is about 0.1000000015, whose product
  // 100.0000015 rounds to exactly 100 in single precision; without that rounding the comparison
  // would fail.
  EXPECT_EQ(calls[0].args[0], double(float(1000.0 * double(0.1f))));
  EXPECT_EQ(calls[0].args[1], double(float(1000.0 * double(1e-3f))));
  EXPECT_EQ(calls[0].args[2], double(float(1000.0 * double(3.3f))));
}

TEST_F(PlacementTest, ListenerAfterActivationHasItsDefaultsAndGetsEveryValue) {
  ObjectKind* l = KEV_3D_open_listener();
  // Stored before activation and meant to be lost: activation puts the listener back at the
  // origin, at rest, facing +z with +y up.
  KEV_set_3D_position(l, 5, 5, 5);
  activate();
  EXPECT_VEC(position_of(l), 0.0f, 0.0f, 0.0f);
  EXPECT_VEC(velocity_of(l), 0.0f, 0.0f, 0.0f);
  Orientation r = orientation_of(l);
  EXPECT_VEC(r.front, 0.0f, 0.0f, 1.0f);
  EXPECT_VEC(r.up, 0.0f, 1.0f, 0.0f);

  KEV_set_3D_position(l, 1, 2, 3);
  // Direction (0, 1, 0) times 0.01 per millisecond becomes 10 per second on the y axis once
  // rounded to single precision.
  KEV_set_3D_velocity(l, 0, 1, 0, 0.01f);
  // Unlike a voice, the listener sends both its front and its up vector, together in one
  // SetOrientation call.
  KEV_set_3D_orientation(l, 1, 0, 0, 0, 0, 1);
  EXPECT_TRUE(matches(log_without_noise(),
                      {
                          {"listener1", "SetPosition", {1, 2, 3, DS3D_IMMEDIATE}},
                          {"listener1",
                           "SetVelocity",
                           {0, double(float(1000.0 * double(0.01f))), 0, DS3D_IMMEDIATE}},
                          {"listener1", "SetOrientation", {1, 0, 0, 0, 0, 1, DS3D_IMMEDIATE}},
                      }));
  for (const Call& c : log_without_noise()) EXPECT_TRUE(c.host_lock_held) << describe(c);
  r = orientation_of(l);
  EXPECT_VEC(r.front, 1.0f, 0.0f, 0.0f);
  EXPECT_VEC(r.up, 0.0f, 0.0f, 1.0f);
}

TEST_F(PlacementTest, ListenerWithoutListenerObjectOnlyStores) {
  // Before the first activation, and again after deactivation.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) {
      activate();
      // Activating with 0 deactivates, so the second round runs with a listener that did exist and
      // is gone again.
      ASSERT_EQ(KEV_activate(0), KEV_OK);
    }
    // Drops what activation and deactivation logged in the second round, so the empty match below
    // speaks only for the setters.
    clear_log();
    ObjectKind* l = KEV_3D_open_listener();
    // Opening the listener twice gives the same handle: there is one listener, not one per call.
    EXPECT_EQ(l, KEV_3D_open_listener());
    KEV_set_3D_position(l, 1, 2, 3);
    KEV_set_3D_velocity_vector(l, 4, 5, 6);
    KEV_set_3D_orientation(l, 7, 8, 9, 10, 11, 12);
    EXPECT_TRUE(matches(log_without_noise(), {}));
    EXPECT_VEC(position_of(l), 1.0f, 2.0f, 3.0f);
    EXPECT_VEC(velocity_of(l), 4.0f, 5.0f, 6.0f);
    const Orientation r = orientation_of(l);
    EXPECT_VEC(r.front, 7.0f, 8.0f, 9.0f);
    EXPECT_VEC(r.up, 10.0f, 11.0f, 12.0f);
  }
}

TEST_F(PlacementTest, AnyWordHoldingOneIsTheListener) {
  // The listener is recognised by the value in the word, not by its address, so a local variable
  // holding that value moves the same listener that KEV_3D_open_listener returns.
  ObjectKind other_token = kKindListener;
  KEV_set_3D_position(&other_token, 9, 8, 7);
  EXPECT_VEC(position_of(KEV_3D_open_listener()), 9.0f, 8.0f, 7.0f);
}

TEST_F(PlacementTest, NullOutputsAreSkippedOneByOne) {
  ObjectKind* l = KEV_3D_open_listener();
  KEV_set_3D_position(l, 1, 2, 3);
  // Every component gets a different value, so an output wired to the wrong one shows: front is
  // (4, 5, 6) and up is (7, 8, 9), hence 5 for front y and 9 for up z.
  KEV_set_3D_orientation(l, 4, 5, 6, 7, 8, 9);
  float z = 0;
  KEV_3D_position(l, nullptr, nullptr, &z);
  EXPECT_EQ(z, 3.0f);
  float fy = 0;
  float uz = 0;
  KEV_3D_orientation(l, nullptr, &fy, nullptr, nullptr, nullptr, &uz);
  EXPECT_EQ(fy, 5.0f);
  EXPECT_EQ(uz, 9.0f);
  KEV_3D_velocity(l, nullptr, nullptr, nullptr);  // nothing to write, nothing read
}

TEST_F(PlacementTest, HandlesThatAreNoObjectDoNothing) {
  activate();
  Sample3D* v = bound_voice(16, 22050, 100);
  ASSERT_NE(v, nullptr);
  clear_log();
  ObjectKind kind_two = 2;
  ObjectKind stray_voice_word = kKindVoice;  // a 0 word that is not one of the pool's records
  // Inside the pool but not at a record's start; the status word of a free record holds 1.
  auto* inside_pool = reinterpret_cast<ObjectKind*>(&g_pool[3].status);
  auto* past_record = reinterpret_cast<ObjectKind*>(reinterpret_cast<char*>(&g_pool[0]) + 4);
  ObjectKind* handles[] = {nullptr, &kind_two, &stray_voice_word, inside_pool, past_record};
  // Kept to show afterwards that none of the bad handles moved the listener; activation left it at
  // 0 and the setters below try to write 1.
  const Vec listener_before = position_of(KEV_3D_open_listener());
  for (ObjectKind* h : handles) {
    KEV_set_3D_position(h, 1, 1, 1);
    KEV_set_3D_velocity_vector(h, 1, 1, 1);
    KEV_set_3D_velocity(h, 1, 1, 1, 1);
    KEV_set_3D_orientation(h, 1, 1, 1, 1, 1, 1);
    // The -1 values are the starting values from the helpers, so seeing them back means the
    // getters wrote nothing at all.
    EXPECT_VEC(position_of(h), -1.0f, -1.0f, -1.0f);
    EXPECT_VEC(velocity_of(h), -1.0f, -1.0f, -1.0f);
    const Orientation r = orientation_of(h);
    EXPECT_VEC(r.front, -1.0f, -1.0f, -1.0f);
    EXPECT_VEC(r.up, -1.0f, -1.0f, -1.0f);
  }
  EXPECT_TRUE(matches(log_without_noise(), {}));
  // The setters must not write through the handle either: the word it points at still marks the
  // record as free.
  EXPECT_EQ(g_pool[3].status, SAMPLE_FREE);
  const Vec listener_after = position_of(KEV_3D_open_listener());
  EXPECT_EQ(listener_after.x, listener_before.x);
  EXPECT_EQ(KEV_3D_open_object(), nullptr);
  KEV_3D_close_listener(nullptr);
}

TEST_F(PlacementTest, VoiceWithoutBufferOnlyStores) {
  activate();
  Sample3D* v = KEV_allocate_3D_sample_handle();
  ASSERT_NE(v, nullptr);
  // Activation zeroes the pool.
  EXPECT_VEC(position_of(as_object(v)), 0.0f, 0.0f, 0.0f);
  // With no data bound the voice has no 3D buffer to send to, so the setters change only the
  // record and the log stays empty.
  KEV_set_3D_orientation(as_object(v), 1, 0, 0, 0, 0, 1);
  KEV_set_3D_position(as_object(v), 2, 2, 2);
  KEV_set_3D_velocity_vector(as_object(v), 3, 3, 3);
  EXPECT_TRUE(matches(log_without_noise(), {}));
  const Orientation r = orientation_of(as_object(v));
  EXPECT_VEC(r.front, 1.0f, 0.0f, 0.0f);
  EXPECT_VEC(r.up, 0.0f, 0.0f, 1.0f);
}

TEST_F(PlacementTest, ReallocatedVoiceKeepsItsPlaceAndBindingResetsOnlyOrientationAndVelocity) {
  activate();
  Sample3D* v = bound_voice(16, 22050, 100);
  ASSERT_NE(v, nullptr);
  ObjectKind* o = as_object(v);
  KEV_set_3D_position(o, 4, 5, 6);
  KEV_set_3D_velocity_vector(o, 1, 2, 3);
  KEV_set_3D_orientation(o, 1, 0, 0, 0, 0, 1);
  // Releasing frees the record but clears neither its placement nor its 3D buffer, which is why
  // the next setter still reaches 3d1.
  KEV_release_3D_sample_handle(v);

  // A free voice is still placed, and what it still has is still sent.
  clear_log();
  KEV_set_3D_position(o, 7, 8, 9);
  EXPECT_TRUE(matches(log_without_noise(), {{"3d1", "SetPosition", {7, 8, 9, DS3D_IMMEDIATE}}}));

  // The same record must come back, as the checks that follow read the old placement through the
  // handle taken before the release.
  ASSERT_EQ(KEV_allocate_3D_sample_handle(), v);
  EXPECT_VEC(position_of(o), 7.0f, 8.0f, 9.0f);
  EXPECT_VEC(velocity_of(o), 1.0f, 2.0f, 3.0f);
  EXPECT_VEC(orientation_of(o).front, 1.0f, 0.0f, 0.0f);

  // The bytes are 0x80, the midpoint of unsigned 8-bit samples and so silence; only the act of
  // binding matters here.
  std::vector<uint8_t> data(64, 0x80);
  SampleInfo info{kFormatLinearPcm, data.data(), 64, 8000, 8, 1};
  clear_log();
  // Binding new data puts velocity back to zero and orientation to front +z, up +y, but leaves the
  // stored position at (7, 8, 9).
  ASSERT_EQ(KEV_set_3D_sample_data(v, &info), 1);
  EXPECT_VEC(position_of(o), 7.0f, 8.0f, 9.0f);
  EXPECT_VEC(velocity_of(o), 0.0f, 0.0f, 0.0f);
  const Orientation r = orientation_of(o);
  EXPECT_VEC(r.front, 0.0f, 0.0f, 1.0f);
  EXPECT_VEC(r.up, 0.0f, 1.0f, 0.0f);
  // The stored place is not sent to the new 3D buffer.
  for (const Call& c : log_without_noise())
    EXPECT_FALSE(c.object == "3d2" && c.method == "SetPosition") << describe(c);
}

}  // namespace
}  // namespace scripted
