// The fault matrix: every DirectSound method the provider calls, made to fail once,
// to report a lost buffer once, to report it for ever and to fail for ever, through
// a whole life of the provider. Whatever fails, nothing hangs or crashes, every
// interface the provider made is released exactly once, and deactivation leaves
// every voice free and the listener released.
#include <vector>

#include "tests/support/fixture.h"

namespace scripted {
namespace {

enum class Fault { kFailsOnce, kLostOnce, kLostForEver, kFailsForEver };
const char* fault_name(Fault f) {
  switch (f) {
    case Fault::kFailsOnce: return "fails_once";
    case Fault::kLostOnce: return "lost_once";
    case Fault::kLostForEver: return "lost_for_ever";
    case Fault::kFailsForEver: return "fails_for_ever";
  }
  return "";
}
bool for_ever(Fault f) { return f == Fault::kLostForEver || f == Fault::kFailsForEver; }

// What the short sample at the end of the life must do.
enum class Ending {
  kPlaysToEnd,    // its callback comes once and it ends as done
  kNoActivation,  // the provider never becomes active; nothing else happens
  kBasicsOnly,    // it may never end (the Parts keep it playing): only the basics
  kCannotPlay,    // it has no buffer, or Play never succeeds: done at once, one callback
};

struct Method {
  const char* key;        // the double's script key, "Kind.Method"
  const char* companion;  // scripted once alongside, so the method is reached at all
  Ending when_for_ever;   // the ending when the fault lasts for ever
};

// clang-format off
const Method kMethods[] = {
    {"DirectSound.CreateSoundBuffer",  nullptr,       Ending::kCannotPlay},
    {"DirectSound.SetSpeakerConfig",   nullptr,       Ending::kPlaysToEnd},
    {"Primary.QueryInterface",         nullptr,       Ending::kNoActivation},
    {"Listener.SetPosition",           nullptr,       Ending::kPlaysToEnd},
    {"Listener.SetVelocity",           nullptr,       Ending::kPlaysToEnd},
    {"Listener.SetOrientation",        nullptr,       Ending::kPlaysToEnd},
    {"Listener.CommitDeferredSettings", nullptr,      Ending::kPlaysToEnd},
    {"Buffer.QueryInterface",          nullptr,       Ending::kPlaysToEnd},
    {"Buffer.Lock",                    nullptr,       Ending::kBasicsOnly},
    {"Buffer.Unlock",                  nullptr,       Ending::kPlaysToEnd},
    {"Buffer.Play",                    nullptr,       Ending::kCannotPlay},
    {"Buffer.Stop",                    nullptr,       Ending::kPlaysToEnd},
    {"Buffer.SetCurrentPosition",      nullptr,       Ending::kPlaysToEnd},
    {"Buffer.Restore",                 "Buffer.Lock", Ending::kPlaysToEnd},
    {"Buffer.GetCurrentPosition",      nullptr,       Ending::kBasicsOnly},
    {"Buffer.SetVolume",               nullptr,       Ending::kPlaysToEnd},
    {"Buffer.SetFrequency",            nullptr,       Ending::kPlaysToEnd},
    {"Buffer3D.SetPosition",           nullptr,       Ending::kPlaysToEnd},
    {"Buffer3D.SetVelocity",           nullptr,       Ending::kPlaysToEnd},
    {"Buffer3D.SetConeOrientation",    nullptr,       Ending::kPlaysToEnd},
    {"Buffer3D.SetConeAngles",         nullptr,       Ending::kPlaysToEnd},
    {"Buffer3D.SetConeOutsideVolume",  nullptr,       Ending::kPlaysToEnd},
    {"Buffer3D.SetMaxDistance",        nullptr,       Ending::kPlaysToEnd},
    {"Buffer3D.SetMinDistance",        nullptr,       Ending::kPlaysToEnd},
};
// clang-format on

struct Cell {
  Method method;
  Fault fault;
};

std::vector<Cell> all_cells() {
  std::vector<Cell> cells;
  for (const Method& m : kMethods)
    for (Fault f : {Fault::kFailsOnce, Fault::kLostOnce, Fault::kLostForEver, Fault::kFailsForEver})
      cells.push_back({m, f});
  return cells;
}

Ending ending_of(const Cell& c) {
  return for_ever(c.fault) ? c.method.when_for_ever : Ending::kPlaysToEnd;
}

int g_callbacks[2];
void KEV_CALL on_end(uintptr_t client) { ++g_callbacks[client & 1]; }

constexpr uint32_t kTickMs = 50;
constexpr int kForEver = 100000;  // more calls than any life makes

class FaultMatrix : public ProviderTest, public ::testing::WithParamInterface<Cell> {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    g_callbacks[0] = g_callbacks[1] = 0;
    const Cell& c = GetParam();
    const HRESULT hr = c.fault == Fault::kLostOnce || c.fault == Fault::kLostForEver
                           ? DSERR_BUFFERLOST
                           : DSERR_GENERIC;
    dev().script().push(c.method.key, std::vector<HRESULT>(for_ever(c.fault) ? kForEver : 1, hr));
    if (c.method.companion != nullptr) dev().script().push(c.method.companion, {DSERR_BUFFERLOST});
  }

  // One service tick 50 ms on: every playing buffer's cursor moves on by what it
  // plays in that time; the updater runs every second tick.
  void tick() {
    host().advance_clock(kTickMs);
    for (Buffer* b : dev().buffers()) {
      if (!b->playing() || !b->has_format()) continue;
      const uint64_t bytes = uint64_t(b->frequency()) * b->format().nBlockAlign * kTickMs / 1000;
      b->set_play_cursor(static_cast<DWORD>((b->play_cursor() + bytes) % kStreamBufferBytes));
    }
    host().fire(host().timer_with_frequency(20));
    if (++ticks_ % 2 == 0) host().fire(host().timer_with_period(100000));
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) tick();
  }

  Sample3D* bind(std::vector<uint8_t>& data, int bits, uint32_t rate, int32_t& result) {
    Sample3D* v = KEV_allocate_3D_sample_handle();
    if (v == nullptr) return nullptr;
    SampleInfo info{
        kFormatLinearPcm, data.data(), static_cast<uint32_t>(data.size()), rate, bits, 1};
    result = KEV_set_3D_sample_data(v, &info);
    return v;
  }

  int ticks_ = 0;
};

TEST_P(FaultMatrix, AWholeLifeEndsClean) {
  const Cell& cell = GetParam();
  const Ending ending = ending_of(cell);

  int32_t activated = KEV_activate(1);
  if (activated != KEV_OK && !for_ever(cell.fault)) activated = KEV_activate(1);  // tries again
  if (ending == Ending::kNoActivation) {
    EXPECT_EQ(activated, KEV_FAILED);
    EXPECT_EQ(host().last_error(), "Failed to create DS3D listener object");
  } else {
    ASSERT_EQ(activated, KEV_OK) << host().last_error();
  }

  // A long voice, placed, set up and streamed for three seconds, then stopped.
  std::vector<uint8_t> long_data(size_t{22050} * 2 * 4);
  for (size_t i = 0; i < long_data.size(); ++i) long_data[i] = static_cast<uint8_t>(i * 7 + 1);
  int32_t bound = 0;
  Sample3D* v = bind(long_data, 16, 22050, bound);
  if (activated == KEV_OK) {
    ASSERT_NE(v, nullptr);
  }
  if (v != nullptr) {
    KEV_set_3D_position(reinterpret_cast<ObjectKind*>(v), 3, 0, 4);
    KEV_set_3D_velocity_vector(reinterpret_cast<ObjectKind*>(v), 0.001f, 0, 0);
    KEV_3D_auto_update_position(reinterpret_cast<ObjectKind*>(v), 1);
    KEV_set_3D_orientation(reinterpret_cast<ObjectKind*>(v), 0, 0, -1, 0, 1, 0);
    KEV_set_3D_sample_cone(v, 90, 180, 64);
    KEV_set_3D_sample_distances(v, 50, 2);
    KEV_set_3D_sample_volume(v, 100);
    KEV_set_3D_sample_playback_rate(v, 24000);
    KEV_set_3D_sample_obstruction(v, 0.5f);
    KEV_set_3D_sample_occlusion(v, 0.25f);
    KEV_set_3D_EOS(0, v, on_end);
    KEV_start_3D_sample(v);
    ticks(60);
    KEV_stop_3D_sample(v);
    ticks(2);
    KEV_resume_3D_sample(v);
    ticks(4);
    KEV_end_3D_sample(v);
    KEV_release_3D_sample_handle(v);
    EXPECT_EQ(KEV_3D_sample_status(v), SAMPLE_FREE);
  }
  ObjectKind* listener = KEV_3D_open_listener();
  KEV_set_3D_position(listener, 1, 2, 3);
  KEV_set_3D_velocity_vector(listener, 0.002f, 0, 0);
  KEV_set_3D_orientation(listener, 1, 0, 0, 0, 1, 0);
  KEV_set_3D_speaker_type(1);

  // A short sample played to its end.
  std::vector<uint8_t> short_data(1000, 0x40);
  Sample3D* s = bind(short_data, 8, 22050, bound);
  uint32_t status = 0;
  if (s != nullptr) {
    KEV_set_3D_EOS(1, s, on_end);
    KEV_start_3D_sample(s);
    for (int i = 0; i < 100 && (KEV_3D_sample_status(s) != SAMPLE_DONE || s->status != SAMPLE_DONE);
         ++i)
      tick();
    ticks(2);
    status = s->status;
  }
  if (ending == Ending::kPlaysToEnd || ending == Ending::kCannotPlay) {
    EXPECT_EQ(status, SAMPLE_DONE);
    EXPECT_EQ(g_callbacks[1], 1);
  } else {
    EXPECT_LE(g_callbacks[1], 1);
  }
  // Started once and resumed once: at most one end each.
  EXPECT_LE(g_callbacks[0], 2) << "the long voice's callback came more often than it was started";

  const int32_t deactivated = KEV_activate(0);
  EXPECT_EQ(deactivated, activated == KEV_OK ? KEV_OK : KEV_NOT_READY);
  ticks(2);

  // The basics, whatever the cell.
  EXPECT_EQ(dev().unbalanced(), std::vector<std::string>{}) << "made but not released exactly once";
  EXPECT_EQ(g_listener.object.load(), nullptr);
  for (const Sample3D& r : g_pool) {
    // A provider that never became active leaves the pool as it was at load.
    if (ending != Ending::kNoActivation) {
      EXPECT_EQ(r.status.load(), SAMPLE_FREE);
    }
    EXPECT_EQ(r.buffer.load(), nullptr);
    EXPECT_EQ(r.buffer3d.load(), nullptr);
  }
  EXPECT_EQ(host().timer_with_frequency(20), 0u);
  EXPECT_EQ(host().timer_with_period(100000), 0u);
  EXPECT_FALSE(host().lock_ever_nested());
  EXPECT_EQ(host().lock_depth(), 0);
  // Every lock made is handed back (the double counts only Unlocks that succeed).
  if (std::string(cell.method.key) != "Buffer.Unlock") {
    for (Buffer* b : dev().buffers()) EXPECT_EQ(b->outstanding_locks(), 0) << b->name();
  }
}

std::string cell_name(const ::testing::TestParamInfo<Cell>& info) {
  std::string s = std::string(info.param.method.key) + "_" + fault_name(info.param.fault);
  for (char& ch : s)
    if (ch == '.') ch = '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, FaultMatrix, ::testing::ValuesIn(all_cells()), cell_name);

}  // namespace
}  // namespace scripted
