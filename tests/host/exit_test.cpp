// An application of the host ends without a word from the audio libraries: the
// host closes its device when its output closes or the library unloads, so OpenAL
// finds no device left open at exit, and closing the offline output opens no sound
// card that nothing will use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "host/client.h"
#include "host/offline.h"
#include "host/provider_api.h"

#if defined(KEV3D_SO)
namespace {
// How far the application gets before it calls exit().
enum class Ending {
  closed,             // offline output closed, provider unloaded
  provider_loaded,    // offline, the provider active with a voice playing
  realtime_open,      // the real-time output opened (by asking its kind)
  offline_then_card,  // offline closed with the sound card's driver chosen
};

struct Case {
  const char* name;
  Ending ending;
  const char* drivers;  // ALSOFT_DRIVERS for the application
};

const Case kCases[] = {
    {"offline session closed", Ending::closed, "null"},
    {"provider still active at exit", Ending::provider_loaded, "null"},
    {"real-time output left open", Ending::realtime_open, "null"},
    {"offline closed, sound card driver", Ending::offline_then_card, "alsa"},
};

// Plays a short tone through the provider offline; returns at `ending`.
void application(Ending ending) {
  if (ending == Ending::realtime_open) {
    if (NUV_digital_output_kind() != 1) std::_Exit(3);
    return;
  }
  if (NUV_offline_open(44100, 2) != 1) std::_Exit(4);
  {
    tol32::Provider provider(KEV3D_SO);
    if (!provider) std::_Exit(5);
    const tol32::Api3D api(provider);
    api.startup();
    if (api.activate(1) != 0) std::_Exit(6);
    std::vector<int16_t> pcm(22050, 4000);
    const SampleInfo info{kFormatLinearPcm, pcm.data(), uint32_t(pcm.size() * 2), 22050, 16, 1};
    tol32::Sample voice = api.allocate();
    if (api.set_data(voice, &info) != 1) std::_Exit(7);
    api.set_loop_count(voice, 0);
    api.start(voice);
    std::vector<float> out(4410 * 2);
    if (NUV_offline_render(out.data(), 4410) != 4410) std::_Exit(8);
    if (ending == Ending::provider_loaded) std::exit(0);  // the provider's unload stops it
    api.release(voice);
    api.activate(0);
    api.shutdown();
  }
  NUV_offline_close();
}

TEST(Exit, NothingIsPrintedAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, with its timer thread
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Standard error must stay empty: "^$" matches only an empty text.
    EXPECT_EXIT(
        {
          setenv("ALSOFT_DRIVERS", c.drivers, 1);
          application(c.ending);
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
  }
}
}  // namespace
#endif
