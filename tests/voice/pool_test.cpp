// The voice pool: allocation, release, the active count, what init_voice keeps, and
// the stream reset with its silence fill and lost-buffer handling.
#include <algorithm>

#include "platform/bracket.h"
#include "tests/support/fixture.h"
#include "tests/voice/brackets.h"

namespace scripted {
namespace {

using PoolTest = ProviderTest;

// Does nothing when called. It only supplies a non-null address, so a later check for nullptr
// shows that allocation cleared the field.
void KEV_CALL some_callback(uintptr_t) {}

// std::all_of is true for an empty range, so an empty vector passes for any value. The result says
// something about a fill only when the buffer has memory.
bool all_bytes(const std::vector<uint8_t>& m, uint8_t value) {
  return std::all_of(m.begin(), m.end(), [&](uint8_t b) { return b == value; });
}

// Allocation gives nullptr until activation, then hands out g_pool in index order, and gives
// nullptr again once all kMaxVoices are taken.
TEST_F(PoolTest, NothingBeforeActivationThenSixteenLowestFirst) {
  EXPECT_EQ(KEV_allocate_3D_sample_handle(), nullptr);
  activate();
  Sample3D* got[kMaxVoices];
  for (int i = 0; i < kMaxVoices; ++i) {
    got[i] = KEV_allocate_3D_sample_handle();
    ASSERT_EQ(got[i], &g_pool[i]);
    EXPECT_EQ(got[i]->status, SAMPLE_DONE);
    EXPECT_EQ(got[i]->index, i);
  }
  EXPECT_EQ(KEV_allocate_3D_sample_handle(), nullptr);
  // Voice 9 is freed before voice 4, yet 4 must come back first: the lowest free index wins, not
  // the one that was freed earliest.
  KEV_release_3D_sample_handle(got[9]);
  KEV_release_3D_sample_handle(got[4]);
  EXPECT_EQ(KEV_allocate_3D_sample_handle(), got[4]);
  EXPECT_EQ(KEV_allocate_3D_sample_handle(), got[9]);
  EXPECT_EQ(KEV_allocate_3D_sample_handle(), nullptr);
}

TEST_F(PoolTest, ReallocationResetsStreamFieldsAndKeepsTheRest) {
  activate();
  // 16 bits gives the bytes_per_sample of 2 that must survive reallocation.
  Sample3D* v = bound_voice(16, 44100, 2000);
  ASSERT_NE(v, nullptr);
  // The stream values set from here on differ from what allocation should leave, such as position
  // 700 against 0 and loop_count 3 against 1, so a field that was skipped shows up.
  v->position = 700;
  v->loop_count = 3;
  v->loop_start = 10;
  v->loop_end = 20;
  v->auto_update = 1;
  v->place.x = 4;
  v->eos_callback = some_callback;
  IDirectSoundBuffer* buffer = v->buffer;
  KEV_release_3D_sample_handle(v);
  // Release already rewinds the stream; these show what allocation itself resets.
  v->drain_count = 2;
  v->last_play_cursor = 5;
  // Set after the release and before the allocation: the 99 expected in volume shows that the
  // preference is read when the voice is handed out.
  host().set_preference(kPrefDefaultVolume, 99);
  // The same record has to come back, or the checks below would say nothing about what was kept
  // and what was reset.
  ASSERT_EQ(KEV_allocate_3D_sample_handle(), v);

  EXPECT_EQ(v->status, SAMPLE_DONE);
  EXPECT_EQ(v->data, nullptr);
  EXPECT_EQ(v->length, 0u);
  EXPECT_EQ(v->position, 0u);
  EXPECT_EQ(v->drain_count, 0);
  EXPECT_EQ(v->loop_count, 1);
  EXPECT_EQ(v->loop_start, 0u);
  EXPECT_EQ(v->loop_end, kEndOfData);
  EXPECT_EQ(v->auto_update, 0);
  EXPECT_EQ(v->volume, 99);
  EXPECT_EQ(v->playback_rate, 22050u);
  EXPECT_EQ(v->last_play_cursor, kNoCursor);
  EXPECT_EQ(v->eos_callback, nullptr);
  // Kept from the earlier binding.
  EXPECT_EQ(v->bytes_per_sample, 2);
  EXPECT_EQ(v->place.x, 4.0f);
  EXPECT_EQ(v->max_distance, 200.0f);
  EXPECT_EQ(v->buffer, buffer);
}

// Of the six statuses only the two equal to SAMPLE_PLAYING count. SAMPLE_PLAYING | SAMPLE_EOS_SENT
// does not, so the count needs equality; testing the playing bit would give 3.
TEST_F(PoolTest, ActiveCountCountsOnlyPlainPlaying) {
  activate();
  const uint32_t statuses[] = {SAMPLE_PLAYING, SAMPLE_PLAYING | SAMPLE_EOS_SENT,
                               SAMPLE_DONE,    SAMPLE_STOPPED,
                               SAMPLE_PLAYING, SAMPLE_FREE};
  // SAMPLE_FREE is last in the list because a voice marked free could be handed out again by the
  // next allocation, which would overwrite its status.
  for (uint32_t s : statuses) KEV_allocate_3D_sample_handle()->status = s;
  EXPECT_EQ(KEV_active_3D_sample_count(), 2);
}

TEST_F(PoolTest, ReleasingStopsSilencesAndRewinds) {
  struct Case {
    int bits;
    // The byte expected throughout the buffer after release. Unsigned 8-bit samples rest at 0x80
    // and signed 16-bit ones at 0; a depth of 4 is expected to take the 0x80 fill too.
    uint8_t silence;
  };
  for (const Case c : {Case{8, 0x80}, Case{16, 0x00}, Case{4, 0x80}}) {
    SCOPED_TRACE(c.bits);
    // The framework runs SetUp and TearDown once around the whole body, so each case tears down
    // first and sets up again. The calls stay paired, and each case starts with a new device whose
    // buffer is buffer1.
    TearDown();
    SetUp();
    activate();
    Sample3D* v = bound_voice(c.bits, 22050, 100000);
    ASSERT_NE(v, nullptr);
    Buffer* b = dev().last_buffer();
    b->Play(0, 0, DSBPLAY_LOOPING);
    // A cursor away from 0 makes the rewind visible in play_cursor() below.
    b->set_play_cursor(20000);
    v->status = SAMPLE_PLAYING;
    v->drain_count = 2;
    clear_log();

    KEV_release_3D_sample_handle(v);
    EXPECT_EQ(v->status, SAMPLE_FREE);
    // Order matters: the buffer stops before its contents are overwritten, and the cursor goes
    // back last. The lock covers all 32768 bytes from offset 0, so the second region handed to
    // Unlock has size 0.
    EXPECT_TRUE(matches(log_without_noise(), {
                                                 {"buffer1", "Stop"},
                                                 {"buffer1", "Lock", {0, 32768, 0}},
                                                 {"buffer1", "Unlock", {0, 32768, -1, 0}},
                                                 {"buffer1", "SetCurrentPosition", {0}},
                                             }));
    EXPECT_EQ(
        brackets(log()),
        (std::vector<std::vector<std::string>>{
            {"buffer1.Stop"}, {"buffer1.Lock", "buffer1.Unlock"}, {"buffer1.SetCurrentPosition"}}));
    EXPECT_FALSE(b->playing());
    EXPECT_EQ(b->play_cursor(), 0u);
    EXPECT_TRUE(all_bytes(b->memory(), c.silence));
    EXPECT_EQ(b->outstanding_locks(), 0);
    EXPECT_EQ(v->last_play_cursor, kNoCursor);
    EXPECT_EQ(v->drain_count, 0);
    EXPECT_EQ(v->gate.load(), 0);
    // The buffers stay with the voice until the next binding or deactivation.
    EXPECT_NE(v->buffer, nullptr);

    // A voice already free, a null handle and a pointer to a field inside a pool record must all
    // be turned away before any device call, which the empty log shows.
    clear_log();
    KEV_release_3D_sample_handle(v);
    KEV_release_3D_sample_handle(nullptr);
    KEV_release_3D_sample_handle(reinterpret_cast<Sample3D*>(&g_pool[5].status));
    EXPECT_TRUE(log().empty());
  }
}

TEST_F(PoolTest, ResetStreamUnderLostBuffersAndOddLocks) {
  struct Case {
    const char* name;
    // Results queued per method, used up one per call: a single lost result for Stop gives Stop,
    // Restore, Stop.
    std::vector<std::pair<std::string, std::vector<HRESULT>>> script;
    // Size to which the next lock's first region is cut, or -1 to leave the lock alone.
    long short_lock;
    std::vector<std::vector<std::string>> brackets;
    bool filled;
  };
  const HRESULT lost = DSERR_BUFFERLOST;
  // Only DSERR_BUFFERLOST leads to Restore and another try. After any other failure the reset goes
  // on to its next step, so a refused lock skips the fill and Unlock but still rewinds. A region
  // shorter than asked for is unlocked without being written.
  const std::vector<Case> cases = {
      {"lost on every call once",
       {{"Stop", {lost}}, {"Lock", {lost}}, {"SetCurrentPosition", {lost}}},
       -1,
       {{"buffer1.Stop"},
        {"buffer1.Restore"},
        {"buffer1.Stop"},
        {"buffer1.Lock", "buffer1.Restore"},  // restored inside the lock's own bracket
        {"buffer1.Lock", "buffer1.Unlock"},
        {"buffer1.SetCurrentPosition"},
        {"buffer1.Restore"},
        {"buffer1.SetCurrentPosition"}},
       true},
      {"lock refused",
       {{"Lock", {DSERR_INVALIDCALL}}},
       -1,
       {{"buffer1.Stop"}, {"buffer1.Lock"}, {"buffer1.SetCurrentPosition"}},
       false},
      {"short first region is handed back unfilled",
       {},
       100,
       {{"buffer1.Stop"}, {"buffer1.Lock", "buffer1.Unlock"}, {"buffer1.SetCurrentPosition"}},
       false},
      {"other failures are ignored",
       {{"Stop", {DSERR_INVALIDCALL}}, {"SetCurrentPosition", {DSERR_INVALIDCALL}}},
       -1,
       {{"buffer1.Stop"}, {"buffer1.Lock", "buffer1.Unlock"}, {"buffer1.SetCurrentPosition"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    activate();
    Sample3D* v = bound_voice(8, 22050, 100);
    ASSERT_NE(v, nullptr);
    Buffer* b = dev().last_buffer();
    for (auto& [method, results] : c.script) b->script().push(method, results);
    if (c.short_lock >= 0) b->short_lock_next(static_cast<DWORD>(c.short_lock));
    clear_log();
    reset_stream(*v);
    EXPECT_EQ(brackets(log()), c.brackets);
    // Compared with filled in both directions: the unfilled cases also require that the memory is
    // not 0x80 throughout, so they fail if silence was written after all.
    EXPECT_EQ(all_bytes(b->memory(), 0x80), c.filled);
    EXPECT_EQ(b->outstanding_locks(), 0);
    // The Restore that follows a lost Lock runs inside the bracket already open, so it must not
    // take the host's lock a second time.
    EXPECT_FALSE(host().lock_ever_nested());
    EXPECT_EQ(v->last_play_cursor, kNoCursor);
  }
}

TEST_F(PoolTest, ALostBufferThatNeverComesBackEndsTheRetries) {
  activate();
  Sample3D* v = bound_voice(16, 22050, 100);
  ASSERT_NE(v, nullptr);
  Buffer* b = dev().last_buffer();
  // A long queue keeps each method failing well past the retry limit, so it is the limit that ends
  // the loop and not a call that succeeds.
  b->script().push("Stop", std::vector<HRESULT>(100, DSERR_BUFFERLOST));
  b->script().push("Lock", std::vector<HRESULT>(100, DSERR_BUFFERLOST));
  b->script().push("SetCurrentPosition", std::vector<HRESULT>(100, DSERR_BUFFERLOST));
  clear_log();
  reset_stream(*v);
  int restores = 0;
  for (const Call& c : log())
    if (c.method == "Restore") ++restores;
  // Stop, Lock and SetCurrentPosition each have their own allowance of kMaxLostBufferRetries
  // restores, hence the factor of 3.
  EXPECT_EQ(restores, 3 * kMaxLostBufferRetries);
  // Giving up must still leave the host's lock released.
  EXPECT_EQ(host().lock_depth(), 0);
}

TEST_F(PoolTest, ResetWithoutBufferOnlyClearsTheCounters) {
  activate();
  // Allocated but never bound, so the voice has no buffer and reset_stream can only touch its own
  // fields.
  Sample3D* v = KEV_allocate_3D_sample_handle();
  ASSERT_NE(v, nullptr);
  v->last_play_cursor = 77;
  v->drain_count = 3;
  clear_log();
  reset_stream(*v);
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(v->last_play_cursor, kNoCursor);
  EXPECT_EQ(v->drain_count, 0);
}

TEST_F(PoolTest, ReleaseBuffersTakesOneBracketEvenWithNothingToRelease) {
  activate();
  Sample3D* v = bound_voice(16, 22050, 100);
  ASSERT_NE(v, nullptr);
  release_buffers(*v);
  // The second call finds both pointers null and releases nothing, but still opens a bracket,
  // which is the empty list expected below. The first call lets go of the 3D interface before the
  // buffer it belongs to.
  release_buffers(*v);
  EXPECT_EQ(brackets(log()),
            (std::vector<std::vector<std::string>>{{"3d1.Release", "buffer1.Release"}, {}}));
  EXPECT_EQ(v->buffer, nullptr);
  EXPECT_EQ(v->buffer3d, nullptr);
  EXPECT_EQ(dev().unbalanced(), std::vector<std::string>{"listener1"});  // until deactivation
}

}  // namespace
}  // namespace scripted
