// The render tool records its own session when KEV3D_TRACE is set (it loads the
// provider as any application does) and replays it: the same WAV byte for byte; a cut
// trace replays up to the cut with a warning; a newer format is refused.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/render/trace_bytes.h"

namespace {
namespace fs = std::filesystem;

// Each test runs the render tool as a child process in one scratch directory shared by the suite,
// and judges it by exit status, captured output and the files it leaves. A recording run names its
// trace through KEV3D_TRACE; a replay run gets no such variable and reads the trace with --replay.
// Since the directory is emptied only before and after the suite, the tests keep apart by using
// file names of their own.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string, so two missing files would compare equal.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `before` runs ahead of the tool in its shell (a limit, a timeout).
Outcome run(const fs::path& dir, const std::string& env, const std::string& args,
            const std::string& before = "") {
  // fontconfig's caches, kept by cairo's text for the life of the process, are no leak.
  const std::string cmd = "cd '" + dir.string() + "' && " + before +
                          "env -u KEV3D_TRACE ALSOFT_DRIVERS=null "
                          "LSAN_OPTIONS=suppressions='" LSAN_SUPPRESSIONS "' " +
                          env + " '" KEV3D_RENDER_PATH "' -q " + args + " >out.txt 2>err.txt";
  const int raw = std::system(cmd.c_str());
  Outcome o;
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  o.out = slurp(dir / "out.txt");
  o.err = slurp(dir / "err.txt");
  return o;
}

class ReplayCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes running at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("kev3d_replay_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static fs::path dir_;
};
fs::path ReplayCli::dir_;

// The 8 here is what the info test expects back as "duration: 8.000 s".
const std::string kScene = "'" KEV3D_EXAMPLES "/chimes.toml' -d 8";

TEST_F(ReplayCli, ASceneRenderedWhileRecordingReplaysToTheSameWavByteForByte) {
  struct Case {
    const char* name;
    const char* options;  // for both the render and the replay
  };
  const Case cases[] = {
      {"default", ""},
      {"22050", "-r 22050"},  // 10 ms is no whole number of frames here
      {"surround", "-s surround --format float"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string trace = std::string(c.name) + ".k3t";
    const Outcome rec =
        run(dir_, "KEV3D_TRACE=" + trace, kScene + " " + c.options + " -o " + c.name + ".wav");
    ASSERT_EQ(rec.status, 0) << rec.err;
    ASSERT_TRUE(fs::exists(dir_ / trace));
    // The replay gets the options but not the scene, so the sound can come only from the trace.
    const Outcome rep =
        run(dir_, "", "--replay " + trace + " " + c.options + " -o " + c.name + "-replay.wav");
    ASSERT_EQ(rep.status, 0) << rep.err;
    EXPECT_NE(rep.out.find("results that differ from the recording: 0"), std::string::npos)
        << rep.out;
    const std::string a = slurp(dir_ / (std::string(c.name) + ".wav"));
    const std::string b = slurp(dir_ / (std::string(c.name) + "-replay.wav"));
    // Rules out a match between two missing or nearly empty files.
    ASSERT_GT(a.size(), 1000u);
    // Compared as a bool so that a failure prints two sizes and not the audio itself.
    EXPECT_TRUE(a == b) << "sizes " << a.size() << " and " << b.size();
    EXPECT_TRUE(fs::exists(dir_ / (std::string(c.name) + "-replay.png")));
  }
}

// A replay is a render like any other: its summary has the version line, the levels
// in dBFS and (with --loudness) the true peak, it says nothing stale about the speaker
// layout, and -d cuts it to a length as it cuts a scene.
TEST_F(ReplayCli, AReplaySummarisesAndCutsAsARenderDoes) {
  ASSERT_EQ(run(dir_, "KEV3D_TRACE=five.k3t", kScene + " -s surround -o five.wav").status, 0);
  const Outcome full = run(dir_, "", "--replay five.k3t -o five-replay.wav --loudness");
  ASSERT_EQ(full.status, 0) << full.err;
  for (const char* line :
       {"kev3d-render " KEV3D_VERSION ", provider ", "speakers: surround (5.1)", "channel 5: peak ",
        " dBFS)  RMS ", "dBTP", "integrated loudness: ", "rendered 8.00 s of audio"})
    EXPECT_NE(full.out.find(line), std::string::npos) << line << "\n" << full.out;
  EXPECT_EQ(full.err.find("speaker configuration"), std::string::npos) << full.err;
  const Outcome cut = run(dir_, "", "--replay five.k3t -d 2.5 -o five-cut.wav --no-png");
  ASSERT_EQ(cut.status, 0) << cut.err;
  EXPECT_NE(cut.out.find("rendered 2.50 s of audio"), std::string::npos) << cut.out;
  // The WAV's data: 2.5 s of 6 channels of 16-bit samples at 44100 Hz.
  const std::string head = slurp(dir_ / "five-cut.wav").substr(0, 4096);
  const size_t data = head.find("data");
  ASSERT_NE(data, std::string::npos);
  uint32_t bytes = 0;
  std::memcpy(&bytes, head.data() + data + 4, 4);
  EXPECT_EQ(bytes, 110250u * 6 * 2);
  // Its outputs are named after it in the current folder, as a scene's are.
  fs::create_directories(dir_ / "sessions");
  fs::copy_file(dir_ / "five.k3t", dir_ / "sessions" / "five.k3t");
  fs::remove(dir_ / "five.wav");
  const Outcome named = run(dir_, "", "--replay sessions/five.k3t -d 0.5 --no-png");
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.out.find("wrote five.wav\n"), std::string::npos) << named.out;
  EXPECT_FALSE(fs::exists(dir_ / "sessions" / "five.wav"));
}

struct HostileCase {
  const char* name;
  std::vector<uint8_t> trace;  // written to hostile.k3t; empty: `args` names the input
  const char* args;
  int status;
  const char* said;  // on stderr, exactly once
};

// Traces no session leaves are refused, or replayed within bounds: every length within
// what a trace can hold, one buffer of silence for all the data missing, no render past
// the tool's longest, no frame count that wraps, and what is not a regular file refused
// before it is read. Each within 4 GB of address space (the plain builds) and a minute.
TEST_F(ReplayCli, HostileTracesAreRefusedOrReplayedWithinBounds) {
  TraceBytes too_long;
  too_long.call(trace::Entry::startup, 0, {}).call(trace::Entry::activate, 0, {1});
  too_long.call(trace::Entry::allocate, 0, {}, 1);
  too_long.call(trace::Entry::set_data, 0, {1, 1, 1, 0xffffffffu, 22050, 16, 1, 5, 0}, 1);
  const HostileCase cases[] = {
      {"sixty-four gigabytes of data missing", gigabytes_missing(), "-o hostile.wav", 0,
       "note: a binding of 1073741824 bytes is more than a trace can hold: replayed as "
       "1073741808 bytes of silence\n"},
      {"thirty-two gigabytes of data missing", gigabytes_missing(1u << 29), "-o hostile.wav", 0,
       "note: sample data of 536870912 bytes is missing from the trace: replayed as silence\n"},
      {"more data than a trace can hold", too_long.bytes(), "-o hostile.wav", 0,
       "note: a binding of 4294967295 bytes is more than a trace can hold: replayed as "
       "1073741808 bytes of silence\n"},
      {"calls ages apart, cut to a length", ages_apart(), "-d 2 -o hostile.wav", 0, ""},
      {"calls ages apart, summarised", ages_apart(), "--info", 0, ""},
      {"a call at the end of time", at_the_end_of_time(), "-d 1 -o hostile.wav", 0, ""},
      {"an endless device",
       {},
       "--replay /dev/zero --info",
       1,
       "error: /dev/zero: not a regular file (a session trace is a file)\n"},
      {"a folder", {}, "--replay . --info", 1, "error: .: is a directory\n"},
  };
#ifdef KEV3D_SANITIZED
  const std::string limit = "";  // the sanitizers reserve terabytes of address space
#else
  const std::string limit = "ulimit -v 4000000; ";
#endif
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "hostile.wav");
    if (!c.trace.empty())
      std::ofstream(dir_ / "hostile.k3t", std::ios::binary)
          .write(reinterpret_cast<const char*>(c.trace.data()), std::streamsize(c.trace.size()));
    const std::string args =
        c.trace.empty() ? c.args : std::string("--replay hostile.k3t ") + c.args;
    const Outcome r = run(dir_, "", args, limit + "timeout 60 ");
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.said != '\0') {
      const size_t at = r.err.find(c.said);
      EXPECT_NE(at, std::string::npos) << r.err;
      EXPECT_EQ(r.err.find(c.said, at + 1), std::string::npos) << "said once: " << r.err;
    }
  }
}

TEST_F(ReplayCli, InfoSummarisesTheSessionAndAnExistingTraceIsNeverReplaced) {
  ASSERT_EQ(run(dir_, "KEV3D_TRACE=info.k3t", kScene + " -o info1.wav").status, 0);
  const std::string first = slurp(dir_ / "info.k3t");
  ASSERT_EQ(run(dir_, "KEV3D_TRACE=info.k3t", kScene + " -o info2.wav").status, 0);
  EXPECT_EQ(slurp(dir_ / "info.k3t"), first);  // untouched
  ASSERT_TRUE(fs::exists(dir_ / "info-1.k3t"));

  const Outcome info = run(dir_, "", "--replay info.k3t --info");
  ASSERT_EQ(info.status, 0) << info.err;
  // The comma after "samples: 2" keeps 20 or more from matching.
  for (const char* line :
       {"duration: 8.000 s", "activations: 1, deactivations: 1, unloaded", "samples: 2, ",
        "errors the provider reported: none", "records lost: 0", "KEV_set_3D_sample_data"})
    EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
}

TEST_F(ReplayCli, ACutTraceReplaysUpToTheCutWithAWarningAndANewerOneIsRefused) {
  ASSERT_EQ(run(dir_, "KEV3D_TRACE=whole.k3t", kScene + " -o whole.wav").status, 0);
  const std::string whole = slurp(dir_ / "whole.k3t");
  for (const double share : {0.02, 0.3, 0.5, 0.77, 0.999}) {
    SCOPED_TRACE(share);
    const auto cut = static_cast<size_t>(double(whole.size()) * share);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool opens it.
    std::ofstream(dir_ / "cut.k3t", std::ios::binary) << whole.substr(0, cut);
    // Without this, output from an earlier share would satisfy the check below.
    fs::remove(dir_ / "cut.wav");
    fs::remove(dir_ / "cut.png");
    const Outcome o = run(dir_, "", "--replay cut.k3t");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("warning: "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("at byte "), std::string::npos) << o.err;
    EXPECT_TRUE(fs::exists(dir_ / "cut.wav"));
  }
  std::string newer = whole;
  // Only this byte differs from a trace that is otherwise whole, so the refusal can come only from
  // the version.
  newer[8] = 2;
  std::ofstream(dir_ / "newer.k3t", std::ios::binary) << newer;
  const Outcome o = run(dir_, "", "--replay newer.k3t");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("format version 2.0, newer than this tool reads"), std::string::npos)
      << o.err;
}

}  // namespace
