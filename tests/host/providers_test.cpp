// Providers loaded by path: the attach registers under the handle the load returns,
// the client wrapper finds entries and attributes, unloading withdraws them.
#include <gtest/gtest.h>

#include <string>

#include "host/client.h"

#if defined(KEV3D_SO)
namespace {
// Loads a real provider library and looks up its functions and attributes, first through the
// client wrapper and then through the raw interface query. The handle is kept outside the inner
// block, so the same query can be repeated once the wrapper's destructor has unloaded the library.
// A second test covers a path that cannot be loaded and handles that were never given out.
TEST(Providers, LoadRegistersUnderTheHandleAndUnloadWithdraws) {
  uint32_t handle = 0;
  {
    tol32::Provider p(KEV3D_SO);
    ASSERT_TRUE(p) << p.error();
    handle = p.handle();
    EXPECT_EQ(QOT_provider_library_handle(), 0u) << "answered only during an attach";

    const auto name = reinterpret_cast<const char*>(p.attribute("Name"));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "ZidedoRudad3A Doverudu Vuzazivoz");
    EXPECT_EQ(p.attribute("Version"), 0x102u);
    EXPECT_EQ(p.attribute("KEV_startup"), 0u) << "a function is no attribute";

    auto startup = p.entry<int32_t()>("KEV_startup");
    auto shutdown = p.entry<int32_t()>("KEV_shutdown");
    auto speaker = p.entry<int32_t()>("KEV_3D_speaker_type", tol32::kSampleServices);
    ASSERT_TRUE(startup && shutdown && speaker);
    EXPECT_FALSE(p.entry<int32_t()>("KEV_3D_speaker_type", tol32::kAudioServices));
    EXPECT_FALSE(p.entry<int32_t()>("Name")) << "an attribute is no function";
    EXPECT_EQ(startup(), 0);
    EXPECT_EQ(shutdown(), 0);
    uint32_t kind = 0;
    // Succeeds while the provider is loaded, which gives the failing lookup after the block its
    // meaning: only the unloading lies between them.
    EXPECT_EQ(QOT_find_interface_entry(handle, tol32::kAudioServices, "KEV_activate", nullptr,
                                       &kind, nullptr),
              1);
  }
  EXPECT_EQ(QOT_find_interface_entry(handle, tol32::kAudioServices, "KEV_activate", nullptr,
                                     nullptr, nullptr),
            0);
}

TEST(Providers, AMissingLibraryGivesNoHandleAndSaysWhy) {
  tol32::Provider p("/nonexistent/libnothing.so");
  EXPECT_FALSE(p);
  EXPECT_NE(p.error().find("/nonexistent/libnothing.so"), std::string::npos) << p.error();
  EXPECT_EQ(QOT_load_provider(nullptr), 0u);
  // Zero and a number no load returned must both be ignored.
  QOT_free_provider(0);
  QOT_free_provider(12345);
  // An entry bound to nothing can still be called and yields zero.
  tol32::Entry<int32_t()> missing;
  EXPECT_EQ(missing(), 0);
}
}  // namespace
#endif
