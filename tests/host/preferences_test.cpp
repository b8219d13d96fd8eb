// Preferences with the host's defaults, and the error text applications read.
#include <gtest/gtest.h>

#include <string>

#include "host/client.h"
#include "host/host_app.h"

namespace {
// Exercises the host's preferences and its last-error text through the calls applications make.
// Each known preference is changed to 42 and put back, so tests that run later still meet the
// defaults.
TEST(Preferences, DefaultsAndSetReturnsThePreviousValue) {
  struct Row {
    uint32_t number;
    int32_t fresh;
  } rows[] = {{kPrefDefaultVolume, 127}, {kPrefUseDirectSound, 1}, {kPrefUseWaveOut, 0}, {5, 0}};
  for (const Row& r : rows) {
    EXPECT_EQ(NUV_get_preference(r.number), r.fresh) << r.number;
    EXPECT_EQ(NUV_set_preference(r.number, 42), r.fresh) << r.number;
    EXPECT_EQ(NUV_set_preference(r.number, r.fresh), 42) << r.number;
  }
  EXPECT_NE(NUV_get_preference(kPrefUseHostLock), 0);
}

TEST(Preferences, UnknownNumbersReadZeroAndCannotBeSet) {
  for (uint32_t number : {64u, 1000u, 0xffffffffu}) {
    EXPECT_EQ(NUV_set_preference(number, 7), 0);
    EXPECT_EQ(NUV_get_preference(number), 0);
  }
}

TEST(ErrorText, KeepsACopyAndCutsItToTheCallersBuffer) {
  std::string text = "KEV provider not activated";
  NUV_set_error(text.c_str());
  // Overwrites the caller's characters after the call; a host that kept only the pointer would now
  // read x's.
  text.assign(text.size(), 'x');
  EXPECT_EQ(tol32::last_error(), "KEV provider not activated");

  char small[4] = {'?', '?', '?', '?'};
  // The result is the full length, 26, although only three characters and the terminator fit. A
  // null buffer of size 0 therefore just asks for the length.
  EXPECT_EQ(NUV_last_error(small, sizeof small), 26u);
  EXPECT_STREQ(small, "KEV");
  EXPECT_EQ(NUV_last_error(nullptr, 0), 26u);

  NUV_set_error(nullptr);
  EXPECT_EQ(tol32::last_error(), "");
}
}  // namespace
