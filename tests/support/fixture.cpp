/*
 * Puts the provider's global state back to its starting values around each test and checks what a
 * test made the provider call. SetUp resets the globals and host, plugs in a fresh device and
 * takes the mutex hold; TearDown undoes this. Between them a test activates the provider, binds
 * voices to generated samples and compares the call log with expected rows through matches. The
 * helpers clear the log after their own calls, so rows describe only what the test did next.
 */
#include "tests/support/fixture.h"

#include <new>

namespace scripted {

void reset_provider_state() {
  for (auto& v : g_pool) {
    // Each voice is destroyed and rebuilt in place, so its address in the pool stays the same.
    v.~Sample3D();
    new (&v) Sample3D{};
  }
  g_voice_count = 0;
  g_device.direct_sound = nullptr;
  g_device.primary = nullptr;
  g_device.in_use = 0;
  g_listener.~ListenerState();
  new (&g_listener) ListenerState{kKindListener, {}, {}, {}, {}, {}, {}};
  g_provider = ProviderState{};
}

bool a_caller_waits_at_a_gate() {
  int releases = 0;
  for (const Call& c : call_log().calls())
    if (c.object == "host" && c.method == "NUV_unlock_mutex") ++releases;
  // One logged release is not enough; the answer turns true at the second.
  return releases >= 2;
}

const std::vector<std::string>& bracket_noise() {
  static const std::vector<std::string> noise{"NUV_get_preference", "NUV_lock", "NUV_unlock",
                                              "NUV_lock_mutex", "NUV_unlock_mutex"};
  return noise;
}

::testing::AssertionResult matches(const std::vector<Call>& log,
                                   const std::vector<Expect>& rows) {
  auto dump = [&] {
    std::string s = "\nlogged:\n";
    for (auto& c : log) s += "  " + describe(c) + "\n";
    return s;
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i >= log.size())
      return ::testing::AssertionFailure()
             << "row " << i << " (" << rows[i].object << "." << rows[i].method
             << ") missing" << dump();
    const Call& c = log[i];
    const Expect& e = rows[i];
    // Expected arguments are a prefix: a row with two matches a call with three if the first two
    // agree. An empty text accepts any text.
    bool ok = c.object == e.object && c.method == e.method && c.args.size() >= e.args.size() &&
              (e.text.empty() || c.text == e.text);
    for (size_t a = 0; ok && a < e.args.size(); ++a) ok = c.args[a] == e.args[a];
    if (!ok)
      return ::testing::AssertionFailure()
             << "row " << i << ": expected " << e.object << "." << e.method << ", got "
             << describe(c) << dump();
  }
  // The loop has already failed a shorter log, so this unsigned difference cannot wrap.
  if (log.size() != rows.size())
    return ::testing::AssertionFailure()
           << log.size() - rows.size() << " calls more than expected" << dump();
  return ::testing::AssertionSuccess();
}

void ProviderTest::SetUp() {
  reset_provider_state();
  host().reset();
  device_ = std::make_unique<Device>();
  host().set_direct_sound(device_->direct_sound(), device_->primary());
  hold_ = std::make_unique<MutexHold>();
  clear_log();
}

void ProviderTest::TearDown() {
  // The hold goes first and the device last, after the reset has cleared the global pointers to
  // it.
  hold_.reset();
  reset_provider_state();
  host().reset();
  device_.reset();
}

void ProviderTest::activate() {
  ASSERT_EQ(KEV_activate(1), KEV_OK) << host().last_error();
  clear_log();
}

Sample3D* ProviderTest::bound_voice(int bits, uint32_t rate, uint32_t length) {
  Sample3D* v = KEV_allocate_3D_sample_handle();
  if (v == nullptr) return nullptr;
  data_.emplace_back(length);
  auto& d = data_.back();
  // The bytes wrap at 256: 3, 10, 17, and index 36 gives 255, index 37 gives 6.
  for (uint32_t i = 0; i < length; ++i) d[i] = static_cast<uint8_t>(i * 7 + 3);
  data_owner_.push_back(v);
  SampleInfo info{kFormatLinearPcm, d.data(), length, rate, bits, 1};
  if (KEV_set_3D_sample_data(v, &info) != 1) return nullptr;
  clear_log();
  return v;
}

std::vector<uint8_t>& ProviderTest::data_of(Sample3D* v) {
  // Searches from the newest entry, so a handle bound twice yields its latest data.
  for (size_t i = data_owner_.size(); i-- > 0;)
    if (data_owner_[i] == v) return data_[i];
  throw std::runtime_error("no data bound by the fixture");
}

}  // namespace scripted
