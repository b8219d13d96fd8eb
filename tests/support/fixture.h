// The fixture every provider test starts from: a fresh provider, a scripted host
// handing out a scripted DirectSound device, and the host mutex held by the test
// thread, as the host holds it around every application call.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dsound/scripted/scripted_dsound.h"
#include "provider/provider.h"
#include "space/space.h"
#include "tests/support/scripted_host.h"
#include "voice/voice.h"

namespace scripted {

// Zeroes every piece of provider state, as a fresh load of the library would.
void reset_provider_state();

// One expected call: object, method and the leading arguments to compare (all
// listed arguments must match; further logged arguments are ignored).
struct Expect {
  std::string object;
  std::string method;
  std::vector<double> args = {};
  std::string text = {};
};

// Compares a log with a table, row by row; reports the first difference.
::testing::AssertionResult matches(const std::vector<Call>& log, const std::vector<Expect>& rows);

// Whether an entry called (on another thread, with the log cleared before) has found
// a voice's gate taken and waits for it: a gate wait lets go of the host mutex once
// on entry and again after every try that failed, so the log shows a second release.
bool a_caller_waits_at_a_gate();

// Host-lock and preference traffic, left out when comparing call orders.
const std::vector<std::string>& bracket_noise();

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Host& host() { return Host::get(); }
  Device& dev() { return *device_; }
  std::vector<Call> log() const { return call_log().calls(); }
  std::vector<Call> log_without_noise() const { return call_log().calls_except(bracket_noise()); }
  void clear_log() { call_log().clear(); }

  // KEV_activate(1) against the scripted device; expects success.
  void activate();
  // Allocates a voice and binds `bytes` of data to it (the data lives in the fixture).
  Sample3D* bound_voice(int bits, uint32_t rate, uint32_t length);
  std::vector<uint8_t>& data_of(Sample3D* v);

 private:
  std::unique_ptr<Device> device_;
  std::unique_ptr<MutexHold> hold_;
  std::vector<std::vector<uint8_t>> data_;
  std::vector<Sample3D*> data_owner_;
};

}  // namespace scripted
