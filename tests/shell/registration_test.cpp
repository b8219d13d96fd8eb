// Library entry, the two tables row by row, attributes, start-up and shut-down.
#include <cstring>

#include "provider/traced_entry.h"
#include "tests/support/fixture.h"

namespace scripted {
namespace {

using RegistrationTest = ProviderTest;

// One expected entry of a registered table. Kind 1 is an attribute, whose token is the number
// PROVIDER_query_attribute takes, such as -100 for "Name"; kind 0 is a function. Negative tokens
// wrap when cast to uintptr_t, so they match only as unsigned values of the same width.
struct Row {
  uint32_t kind;
  const char* name;
  uintptr_t token;  // for functions: the address of the entry's recording wrapper
  uint32_t subtype;
};

// The auto* parameter makes this a template, so entries with different signatures all reduce to
// one integer type that fits Row::token.
uintptr_t addr(auto* f) { return reinterpret_cast<uintptr_t>(f); }

const std::vector<Row>& audio_rows() {
  static const std::vector<Row> rows{
      {1, "Name", static_cast<uintptr_t>(-100), 7},
      {1, "Version", static_cast<uintptr_t>(-101), 3},
      {1, "Maximum supported samples", 0, 2},
      {0, "PROVIDER_query_attribute", addr(KEV_TRACED(PROVIDER_query_attribute, query_attribute)), 0},
      {0, "KEV_startup", addr(KEV_TRACED(KEV_startup, startup)), 0},
      {0, "KEV_error", addr(KEV_TRACED(KEV_error, error)), 0},
      {0, "KEV_shutdown", addr(KEV_TRACED(KEV_shutdown, shutdown)), 0},
      {0, "KEV_set_provider_preference", addr(KEV_TRACED(KEV_set_provider_preference, set_provider_preference)), 0},
      {0, "KEV_activate", addr(traced_activate), 0},
      {0, "KEV_allocate_3D_sample_handle", addr(KEV_TRACED(KEV_allocate_3D_sample_handle, allocate)), 0},
      {0, "KEV_release_3D_sample_handle", addr(KEV_TRACED(KEV_release_3D_sample_handle, release)), 0},
      {0, "KEV_start_3D_sample", addr(KEV_TRACED(KEV_start_3D_sample, start)), 0},
      {0, "KEV_stop_3D_sample", addr(KEV_TRACED(KEV_stop_3D_sample, stop)), 0},
      {0, "KEV_resume_3D_sample", addr(KEV_TRACED(KEV_resume_3D_sample, resume)), 0},
      {0, "KEV_end_3D_sample", addr(KEV_TRACED(KEV_end_3D_sample, end)), 0},
      {0, "KEV_set_3D_sample_data", addr(traced_set_data), 0},
      {0, "KEV_set_3D_sample_volume", addr(KEV_TRACED(KEV_set_3D_sample_volume, set_volume)), 0},
      {0, "KEV_set_3D_sample_playback_rate", addr(KEV_TRACED(KEV_set_3D_sample_playback_rate, set_playback_rate)), 0},
      {0, "KEV_set_3D_sample_offset", addr(KEV_TRACED(KEV_set_3D_sample_offset, set_offset)), 0},
      {0, "KEV_set_3D_sample_loop_count", addr(KEV_TRACED(KEV_set_3D_sample_loop_count, set_loop_count)), 0},
      {0, "KEV_set_3D_sample_loop_block", addr(KEV_TRACED(KEV_set_3D_sample_loop_block, set_loop_block)), 0},
      {0, "KEV_3D_sample_status", addr(KEV_TRACED(KEV_3D_sample_status, status)), 0},
      {0, "KEV_3D_sample_volume", addr(KEV_TRACED(KEV_3D_sample_volume, volume)), 0},
      {0, "KEV_3D_sample_playback_rate", addr(KEV_TRACED(KEV_3D_sample_playback_rate, playback_rate)), 0},
      {0, "KEV_3D_sample_offset", addr(KEV_TRACED(KEV_3D_sample_offset, offset)), 0},
      {0, "KEV_3D_sample_length", addr(KEV_TRACED(KEV_3D_sample_length, length)), 0},
      {0, "KEV_3D_sample_loop_count", addr(KEV_TRACED(KEV_3D_sample_loop_count, loop_count)), 0},
      {0, "KEV_set_3D_sample_distances", addr(KEV_TRACED(KEV_set_3D_sample_distances, set_distances)), 0},
      {0, "KEV_3D_sample_distances", addr(KEV_TRACED(KEV_3D_sample_distances, distances)), 0},
      {0, "KEV_active_3D_sample_count", addr(KEV_TRACED(KEV_active_3D_sample_count, active_count)), 0},
      {0, "KEV_3D_open_listener", addr(KEV_TRACED(KEV_3D_open_listener, open_listener)), 0},
      {0, "KEV_3D_close_listener", addr(KEV_TRACED(KEV_3D_close_listener, close_listener)), 0},
      {0, "KEV_3D_open_object", addr(KEV_TRACED(KEV_3D_open_object, open_object)), 0},
      {0, "KEV_3D_close_object", addr(KEV_TRACED(KEV_3D_close_listener, close_listener)), 0},
      {0, "KEV_set_3D_position", addr(KEV_TRACED(KEV_set_3D_position, set_position)), 0},
      {0, "KEV_set_3D_velocity", addr(KEV_TRACED(KEV_set_3D_velocity, set_velocity)), 0},
      {0, "KEV_set_3D_velocity_vector", addr(KEV_TRACED(KEV_set_3D_velocity_vector, set_velocity_vector)), 0},
      {0, "KEV_set_3D_orientation", addr(KEV_TRACED(KEV_set_3D_orientation, set_orientation)), 0},
      {0, "KEV_3D_position", addr(KEV_TRACED(KEV_3D_position, position)), 0},
      {0, "KEV_3D_velocity", addr(KEV_TRACED(KEV_3D_velocity, velocity)), 0},
      {0, "KEV_3D_orientation", addr(KEV_TRACED(KEV_3D_orientation, orientation)), 0},
      {0, "KEV_3D_update_position", addr(KEV_TRACED(KEV_3D_update_position, update_position)), 0},
      {0, "KEV_3D_auto_update_position", addr(KEV_TRACED(KEV_3D_auto_update_position, auto_update_position)), 0},
  };
  return rows;
}

const std::vector<Row>& sample_rows() {
  // These 11 rows are the second registration; moving an entry between the lists changes both
  // expected counts.
  static const std::vector<Row> rows{
      {0, "KEV_set_3D_EOS", addr(traced_set_eos), 0},
      {0, "KEV_3D_sample_query_attribute", addr(KEV_TRACED(KEV_3D_sample_query_attribute, sample_query_attribute)), 0},
      {0, "KEV_3D_set_sample_preference", addr(KEV_TRACED(KEV_3D_set_sample_preference, set_sample_preference)), 0},
      {0, "KEV_set_3D_speaker_type", addr(KEV_TRACED(KEV_set_3D_speaker_type, set_speaker_type)), 0},
      {0, "KEV_3D_speaker_type", addr(KEV_TRACED(KEV_3D_speaker_type, speaker_type)), 0},
      {0, "KEV_set_3D_sample_obstruction", addr(KEV_TRACED(KEV_set_3D_sample_obstruction, set_obstruction)), 0},
      {0, "KEV_3D_sample_obstruction", addr(KEV_TRACED(KEV_3D_sample_obstruction, obstruction)), 0},
      {0, "KEV_set_3D_sample_occlusion", addr(KEV_TRACED(KEV_set_3D_sample_occlusion, set_occlusion)), 0},
      {0, "KEV_3D_sample_occlusion", addr(KEV_TRACED(KEV_3D_sample_occlusion, occlusion)), 0},
      {0, "KEV_set_3D_sample_cone", addr(KEV_TRACED(KEV_set_3D_sample_cone, set_cone)), 0},
      {0, "KEV_3D_sample_cone", addr(KEV_TRACED(KEV_3D_sample_cone, cone)), 0},
  };
  return rows;
}

void expect_table(const RegisteredTable& t, const char* name, const std::vector<Row>& rows) {
  EXPECT_EQ(t.provider, 0x5150u);
  EXPECT_EQ(t.name, name);
  // Must hold before the loop, since i indexes both sides. A failed ASSERT leaves only this
  // helper, so the calling test still goes on to its next statement.
  ASSERT_EQ(t.rows.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1) + " " + rows[i].name);
    EXPECT_EQ(t.rows[i].kind, rows[i].kind);
    EXPECT_EQ(t.row_names[i], rows[i].name);
    EXPECT_EQ(t.rows[i].token, rows[i].token);
    EXPECT_EQ(t.rows[i].subtype, rows[i].subtype);
  }
}

TEST_F(RegistrationTest, AttachPublishesBothTablesInOrder) {
  EXPECT_EQ(DllMain(nullptr, 1, nullptr), 1);
  EXPECT_TRUE(matches(log(), {{"host", "QOT_provider_library_handle"},
                              {"host", "QOT_register_interface", {0x5150, 43}, kAudioInterfaceName},
                              {"host", "QOT_register_interface", {0x5150, 11},
                               kSampleInterfaceName}}));
  auto tables = host().tables();
  ASSERT_EQ(tables.size(), 2u);
  expect_table(tables[0], "TOL 3D audio services", audio_rows());
  expect_table(tables[1], "TOL 3D sample services", sample_rows());
  // Rows 32 and 34, closing the listener and closing an object, hold one function.
  EXPECT_EQ(tables[0].rows[31].token, tables[0].rows[33].token);
}

TEST_F(RegistrationTest, DetachWithdrawsEverythingWithTheKeptHandle) {
  DllMain(nullptr, 1, nullptr);
  // The attach is only preparation, giving the provider the handle that the detach (reason 0) must
  // pass back; clearing the log leaves the detach's own calls to match.
  clear_log();
  EXPECT_EQ(DllMain(nullptr, 0, nullptr), 1);
  // provider handle, count 0, null table, null name; an inactive provider has
  // nothing to stop first
  EXPECT_TRUE(
      matches(log_without_noise(), {{"host", "QOT_unregister_interface", {0x5150, 0, 0, 0}}}));
}

TEST_F(RegistrationTest, OtherReasonsDoNothing) {
  // 2 and 3 are the thread attach and detach reasons, and 7 is none that Windows defines. DllMain
  // still has to return 1 for each, without a logged call.
  for (DWORD reason : {2u, 3u, 7u}) EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1);
  EXPECT_TRUE(log().empty());
}

TEST_F(RegistrationTest, AttributesThroughTheQuery) {
  // The query answers with one integer type for every token, so the name comes back as an address
  // and is cast before the string comparison. Tokens -100, -101 and 0 are those of the attribute
  // rows in audio_rows(); 5 is in no attribute row and yields 0.
  EXPECT_STREQ(reinterpret_cast<const char*>(PROVIDER_query_attribute(-100)),
               "ZidedoRudad3A Doverudu Vuzazivoz");
  EXPECT_EQ(PROVIDER_query_attribute(-101), 0x102u);
  EXPECT_EQ(PROVIDER_query_attribute(0), 0u) << "no voices before an activation";
  EXPECT_EQ(PROVIDER_query_attribute(5), 0u);
  activate();
  EXPECT_EQ(PROVIDER_query_attribute(0), 16u);
  ASSERT_EQ(KEV_activate(0), KEV_OK);
  EXPECT_EQ(PROVIDER_query_attribute(0), 16u) << "still 16 after deactivation";
}

TEST_F(RegistrationTest, VoiceCountAfterFailedActivations) {
  // Without a DirectSound object the activation fails and the count still reads 0. This case must
  // run first, since the second one raises the count to 16 and a later read could not show the 0.
  host().set_direct_sound(nullptr, nullptr);
  EXPECT_EQ(KEV_activate(1), KEV_FAILED);
  EXPECT_EQ(PROVIDER_query_attribute(0), 0u) << "no DirectSound object: stays 0";
  // The device is put back so that the next attempt gets past the first failure; the scripted
  // E_NOINTERFACE then makes it fail later. The count is 16 all the same, so a non-zero count does
  // not prove a successful activation.
  host().set_direct_sound(dev().direct_sound(), dev().primary());
  dev().script().push("Primary.QueryInterface", {E_NOINTERFACE});
  EXPECT_EQ(KEV_activate(1), KEV_FAILED);
  EXPECT_EQ(PROVIDER_query_attribute(0), 16u) << "failed only for want of a listener";
}

TEST_F(RegistrationTest, StartupAndShutdownNestWithTheirTexts) {
  struct Step {
    int32_t (*call)();
    int32_t result;
    const char* error;  // null: KEV_error returns null
  };
  // The steps share one state and cannot be reordered. A start-up answered with KEV_ALREADY still
  // counts, so the depth runs 0, 1, 2, 1, 2, 1, 0, and the shut-down after that is KEV_NOT_READY.
  // The start-ups that return KEV_OK leave no error text, while a successful shut-down keeps the
  // old one.
  const Step steps[] = {
      {KEV_shutdown, KEV_NOT_READY, "Not initialized"},
      {KEV_startup, KEV_OK, nullptr},
      {KEV_startup, KEV_ALREADY, "Already started"},
      {KEV_shutdown, KEV_OK, "Already started"},  // shut-down leaves the text
      {KEV_startup, KEV_ALREADY, "Already started"},
      {KEV_shutdown, KEV_OK, "Already started"},
      {KEV_shutdown, KEV_OK, "Already started"},
      {KEV_shutdown, KEV_NOT_READY, "Not initialized"},
      {KEV_startup, KEV_OK, nullptr},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(i++));
    EXPECT_EQ(s.call(), s.result);
    if (s.error == nullptr) {
      EXPECT_EQ(KEV_error(), nullptr);
    } else {
      ASSERT_NE(KEV_error(), nullptr);
      EXPECT_STREQ(KEV_error(), s.error);
    }
  }
  // Start-up and shut-down touch nothing else.
  EXPECT_TRUE(log().empty());
}

TEST_F(RegistrationTest, PreferenceAndAttributeStubs) {
  // The preference setters answer -1 and the sample query 0 for the arguments tried here. The two
  // sample calls get a null handle, so they must cope without reading through it, and nothing may
  // reach the log.
  EXPECT_EQ(KEV_set_provider_preference(1, 2), -1);
  EXPECT_EQ(KEV_3D_set_sample_preference(nullptr, 1, 2), -1);
  EXPECT_EQ(KEV_3D_sample_query_attribute(nullptr, 0), 0);
  EXPECT_EQ(KEV_3D_sample_query_attribute(nullptr, 5), 0);
  EXPECT_TRUE(log().empty());
}

}  // namespace
}  // namespace scripted
