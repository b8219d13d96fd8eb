// Recording inside the provider, through its published tables as a host calls them:
// what the trace holds, that a writer which cannot keep up never holds up an entry,
// and what happens when the trace file cannot be made.
#include "trace/recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "provider/traced_entry.h"
#include "tests/support/fixture.h"
#include "tests/trace/support.h"
#include "trace/file_sink.h"
#include "trace/reader.h"
#include "trace/stored_samples.h"

namespace {
using scripted::ProviderTest;
using trace::Entry;

// Holds the writer inside its first write after the header until the test lets go:
// `entered` says it is held.
class HeldSink : public MemorySink {
 public:
  // The counter is read before it is raised: write 0 passes, write 1 signals and blocks, later
  // ones pass. The exact comparison matters, since setting the promise a second time would throw.
  // The held data reaches the memory sink only after release, so nothing is lost by the hold
  // itself.
  bool write(const void* data, size_t n) override {
    if (writes_++ == 1) {
      entered.set_value();
      release_.get_future().wait();
    }
    return MemorySink::write(data, n);
  }
  // May be called once per sink, as a promise accepts only one value.
  void let_go() { release_.set_value(); }
  std::promise<void> entered;

 private:
  std::atomic<int> writes_{0};
  std::promise<void> release_;
};

// Any error or warning fails the calling test. warnings.front() is evaluated only when that check
// fails, so it is never called on an empty list.
trace::Trace read_back(MemorySink& sink) {
  trace::Trace t;
  std::string error;
  EXPECT_TRUE(trace::read_trace(sink.bytes(), &t, &error)) << error;
  EXPECT_TRUE(t.warnings.empty()) << t.warnings.front();
  return t;
}

class RecorderTest : public ProviderTest {
 protected:
  // Also runs after tests that have already stopped recording, and after the one where recording
  // never began, so stop() has to accept having nothing to stop.
  void TearDown() override {
    trace::stop();
    ProviderTest::TearDown();
  }
};

// Traces keep arguments as 32-bit words, so floats are compared by their bits: 1.5f is 0x3FC00000
// and -2.f is 0xC0000000.
uint32_t fbits(float f) {
  uint32_t w = 0;
  std::memcpy(&w, &f, 4);
  return w;
}

TEST_F(RecorderTest, EveryCallIsStoredWithHandlesAsNumbersAndSampleDataOnce) {
  activate();
  MemorySink sink;
  ASSERT_TRUE(trace::start(&sink, 0));
  auto allocate = published<Sample3D*(KEV_CALL*)()>("KEV_allocate_3D_sample_handle");
  auto set_data =
      published<int32_t(KEV_CALL*)(Sample3D*, const SampleInfo*)>("KEV_set_3D_sample_data");
  auto position =
      published<void(KEV_CALL*)(ObjectKind*, float, float, float)>("KEV_set_3D_position");
  auto get_position =
      published<void(KEV_CALL*)(ObjectKind*, float*, float*, float*)>("KEV_3D_position");
  auto listener = published<ObjectKind*(KEV_CALL*)()>("KEV_3D_open_listener");
  auto set_eos =
      published<EosCallback(KEV_CALL*)(uintptr_t, Sample3D*, EosCallback)>("KEV_set_3D_EOS");
  auto volume = published<void(KEV_CALL*)(Sample3D*, int32_t)>("KEV_set_3D_sample_volume");

  std::vector<uint8_t> pcm(4000, 0x40), other(4000, 0x41);
  Sample3D* a = allocate();
  Sample3D* b = allocate();
  const SampleInfo same{kFormatLinearPcm, pcm.data(), 4000, 22050, 16, 1};
  // A different address with equal bytes shows that samples are matched by content hash, not by
  // pointer.
  std::vector<uint8_t> copy = pcm;  // the same content elsewhere
  const SampleInfo again{kFormatLinearPcm, copy.data(), 4000, 22050, 16, 1};
  const SampleInfo stereo{kFormatLinearPcm, other.data(), 4000, 22050, 16, 2};
  ASSERT_EQ(set_data(a, &same), 1);
  ASSERT_EQ(set_data(b, &again), 1);
  ASSERT_EQ(set_data(b, &stereo), 0);  // refused: nothing is stored
  position(reinterpret_cast<ObjectKind*>(b), 1.5f, 0, -2);
  float x = 0, z = 0;
  // The null output must be recorded as absent: the expected row has 1, 0, 1 for the three
  // pointers and 0 in the place of the missing value.
  get_position(reinterpret_cast<ObjectKind*>(b), &x, nullptr, &z);
  ObjectKind* ear = listener();
  position(ear, 0, 1, 0);
  // An object that is neither a voice nor the listener, which the trace must store under the one
  // number for foreign handles.
  ObjectKind foreign = 7;
  position(&foreign, 1, 1, 1);
  // A value that fills the whole pointer width, so a trace that kept only its low half would be
  // caught. With 64-bit pointers the words are 0xFFFFFFFA and 0xFFFFFFFF.
  const uintptr_t client = ~uintptr_t{0} - 5;
  set_eos(client, a, [](uintptr_t) {});
  volume(nullptr, 9);
  trace::stop();

  const trace::Trace t = read_back(sink);
  struct Row {
    Entry entry;
    std::vector<uint32_t> args;
    uint32_t result;
    std::vector<uint32_t> outs;
  };
  const uint64_t hash = trace::content_hash(pcm.data(), pcm.size());
  const auto lo = uint32_t(hash), hi = uint32_t(hash >> 32);
  // Widened first, because shifting a 32-bit uintptr_t by 32 would be undefined.
  const uint64_t wide = client;
  // Voices are numbered in the order they were allocated, so a is 1 and b is 2. The refused bind
  // keeps its arguments but has 0, 0 instead of a hash, and the callback appears as 1 rather than
  // as an address.
  const std::vector<Row> rows = {
      {Entry::allocate, {}, 1, {}},
      {Entry::allocate, {}, 2, {}},
      {Entry::set_data, {1, 1, 1, 4000, 22050, 16, 1, lo, hi}, 1, {}},
      {Entry::set_data, {2, 1, 1, 4000, 22050, 16, 1, lo, hi}, 1, {}},
      {Entry::set_data, {2, 1, 1, 4000, 22050, 16, 2, 0, 0}, 0, {}},
      {Entry::set_position, {2, fbits(1.5f), 0, fbits(-2.f)}, 0, {}},
      {Entry::position, {2, 1, 0, 1}, 0, {fbits(1.5f), 0, fbits(-2.f)}},
      {Entry::open_listener, {}, trace::kListenerHandle, {}},
      {Entry::set_position, {trace::kListenerHandle, 0, fbits(1.f), 0}, 0, {}},
      {Entry::set_position, {trace::kForeignHandle, fbits(1.f), fbits(1.f), fbits(1.f)}, 0, {}},
      {Entry::set_eos, {uint32_t(wide), uint32_t(wide >> 32), 1, 1}, 0, {}},
      {Entry::set_volume, {trace::kNoHandle, 9}, 0, {}},
  };
  ASSERT_EQ(t.records.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const trace::Record& r = t.records[i];
    SCOPED_TRACE("record " + std::to_string(i + 1));
    EXPECT_EQ(r.type, trace::RecordType::call);
    EXPECT_EQ(r.entry, uint8_t(rows[i].entry));
    EXPECT_EQ(std::vector<uint32_t>(r.args, r.args + r.nargs), rows[i].args);
    EXPECT_EQ(std::vector<uint32_t>(r.outs, r.outs + r.nouts), rows[i].outs);
    // Entries that return nothing carry no result, so the 0 in their rows is only a filler.
    if (r.has_result) {
      EXPECT_EQ(r.result, rows[i].result);
    }
    EXPECT_EQ(r.thread, t.records[0].thread);
  }
  // Bound twice, stored once, with its bytes.
  ASSERT_EQ(t.samples.size(), 1u);
  // at() throws if the hash is not a key, which fails the test.
  const trace::Sample& s = t.samples.at(hash);
  ASSERT_EQ(s.length, pcm.size());
  EXPECT_EQ(std::memcmp(t.sample_data(s), pcm.data(), pcm.size()), 0);
  EXPECT_EQ(t.lost, 0u);
}

TEST_F(RecorderTest, AWriterThatCannotKeepUpNeverHoldsUpAnEntryAndTheLossIsCounted) {
  activate();
  HeldSink sink;
  ASSERT_TRUE(trace::start(&sink, 0));
  auto volume = published<void(KEV_CALL*)(Sample3D*, int32_t)>("KEV_set_3D_sample_volume");
  volume(nullptr, 1);
  // Without this wait the writer could still be emptying the ring during the loop, and the number
  // of lost calls would have no firm lower bound.
  sink.entered.get_future().wait();  // the writer is held inside its write now

  // With the writer stuck, the ring can take at most its number of slots, so at least 500 calls
  // must be dropped. If it had 1000 slots, 1500 calls would be made.
  const size_t calls = trace::ring_slots() + 500;
  for (size_t i = 0; i < calls; ++i) volume(nullptr, 2);  // every one returns
  const uint64_t lost = trace::lost_count();
  EXPECT_GE(lost, 500u);
  EXPECT_LE(lost, calls);
  // Comes before stop(), because the writer cannot write out what the ring still holds while it is
  // blocked.
  sink.let_go();
  trace::stop();

  const trace::Trace t = read_back(sink);
  EXPECT_EQ(t.lost, lost);
  // The extra 1 is the call that got the writer held. With 1500 calls and 500 lost, 1001 call
  // records remain, plus the one that reports the loss.
  EXPECT_EQ(t.records.size() - 1 /* the lost record */, calls + 1 - lost);
  EXPECT_EQ(t.records.back().type, trace::RecordType::lost);
}

// Holds the writer inside its next write once armed, until the test lets go.
class GatedSink : public MemorySink {
 public:
  bool write(const void* data, size_t n) override {
    if (armed_.exchange(false)) {
      entered_.release();
      go_.acquire();
    }
    return MemorySink::write(data, n);
  }
  // The next write waits; `poke` makes one.
  void hold(const std::function<void()>& poke) {
    armed_ = true;
    poke();
    entered_.acquire();
  }
  void let_go() { go_.release(); }

 private:
  std::atomic<bool> armed_{false};
  std::binary_semaphore entered_{0}, go_{0};
};

// Holds the writer inside its first write of more than `bytes` (a batch written in the
// middle of taking the ring) until the test lets go.
class BigWriteSink : public MemorySink {
 public:
  explicit BigWriteSink(size_t bytes) : bytes_(bytes) {}
  bool write(const void* data, size_t n) override {
    if (n > bytes_ && !held_.exchange(true)) {
      entered_.release();
      go_.acquire();
    }
    return MemorySink::write(data, n);
  }
  void wait_entered() { entered_.acquire(); }
  void let_go() { go_.release(); }

 private:
  size_t bytes_;
  std::atomic<bool> held_{false};
  std::binary_semaphore entered_{0}, go_{0};
};

// Asked to end in the middle of taking the ring, the writer leaves the rest to the end's
// own pass: the count of records lost after those still comes after them.
TEST_F(RecorderTest, ALossIsToldAfterTheRecordsKeptWhenTheWriterIsEndedMidway) {
  activate();
  BigWriteSink sink(size_t{1} << 20);
  ASSERT_TRUE(trace::start(&sink, 0));
  auto allocate = published<Sample3D*(KEV_CALL*)()>("KEV_allocate_3D_sample_handle");
  auto set_data =
      published<int32_t(KEV_CALL*)(Sample3D*, const SampleInfo*)>("KEV_set_3D_sample_data");
  auto volume = published<void(KEV_CALL*)(Sample3D*, int32_t)>("KEV_set_3D_sample_volume");
  std::vector<uint8_t> big(size_t{2} << 20, 0x11);  // copied, it fills more than a batch
  const SampleInfo info{kFormatLinearPcm, big.data(), uint32_t(big.size()), 22050, 8, 1};
  ASSERT_EQ(set_data(allocate(), &info), 1);
  sink.wait_entered();  // the writer is inside the batch that holds the sample
  for (size_t i = 0; i < trace::ring_slots() + 500; ++i) volume(nullptr, 2);
  const uint64_t lost = trace::lost_count();
  ASSERT_GT(lost, 0u);
  std::thread stopper([] { trace::stop(); });
  while (!trace::writer_ending()) std::this_thread::yield();  // the end is asked
  sink.let_go();
  stopper.join();

  const trace::Trace t = read_back(sink);
  EXPECT_EQ(t.lost, lost);
  ASSERT_FALSE(t.records.empty());
  EXPECT_EQ(t.records.back().type, trace::RecordType::lost);
}

// Until the writer has copied (or given up) every sample queued.
void wait_for_copies() {
  while (trace::samples_pending()) std::this_thread::yield();
}

// The writer copies sample data, not the thread that binds it, once per content:
// - a binding released before the copy is taken gives it up (the application may free
//   the data now; counted as lost), unless another voice still reads the data;
// - the same content bound again later is stored;
// - a content changed in place at the same address is hashed and stored anew;
// - a content changed after its binding and before its copy is given up, never stored
//   under the hash of what was bound.
TEST_F(RecorderTest, SampleDataIsCopiedByTheWriterOncePerContentWhileItIsBound) {
  activate();
  GatedSink sink;
  ASSERT_TRUE(trace::start(&sink, 0));
  auto allocate = published<Sample3D*(KEV_CALL*)()>("KEV_allocate_3D_sample_handle");
  auto release = published<void(KEV_CALL*)(Sample3D*)>("KEV_release_3D_sample_handle");
  auto set_data =
      published<int32_t(KEV_CALL*)(Sample3D*, const SampleInfo*)>("KEV_set_3D_sample_data");
  auto volume = published<void(KEV_CALL*)(Sample3D*, int32_t)>("KEV_set_3D_sample_volume");
  const auto poke = [&] { volume(nullptr, 1); };

  std::vector<uint8_t> memory(3000, 0x21), kept(5000, 0x22), late(4000, 0x23);
  const std::vector<uint8_t> first(memory);
  const SampleInfo at_memory{kFormatLinearPcm, memory.data(), 3000, 22050, 8, 1};
  const SampleInfo at_kept{kFormatLinearPcm, kept.data(), 5000, 22050, 8, 1};
  const SampleInfo at_late{kFormatLinearPcm, late.data(), 4000, 22050, 8, 1};
  Sample3D* a = allocate();
  Sample3D* b = allocate();
  Sample3D* c = allocate();

  sink.hold(poke);  // the writer copies nothing meanwhile
  ASSERT_EQ(set_data(a, &at_memory), 1);
  ASSERT_EQ(set_data(b, &at_memory), 1);  // the same data on a second voice
  release(a);
  EXPECT_EQ(trace::lost_count(), 0u) << "b still reads the data";
  ASSERT_EQ(set_data(b, &at_kept), 1);  // now no voice reads it
  EXPECT_EQ(trace::lost_count(), 1u) << "the copy not yet taken is given up";
  std::fill(memory.begin(), memory.end(), 0x00);  // the application reuses its memory
  sink.let_go();
  wait_for_copies();

  std::copy(first.begin(), first.end(), memory.begin());
  ASSERT_EQ(set_data(c, &at_memory), 1);
  wait_for_copies();
  memory[1234] = 0x7f;  // one byte changed in place
  const std::vector<uint8_t> changed(memory);
  ASSERT_EQ(set_data(c, &at_memory), 1);
  wait_for_copies();

  sink.hold(poke);
  ASSERT_EQ(set_data(a = allocate(), &at_late), 1);
  const std::vector<uint8_t> bound_late(late);
  late[0] = 0x55;  // changed before the writer copies it
  sink.let_go();
  trace::stop();

  const trace::Trace t = read_back(sink);
  EXPECT_EQ(t.lost, 2u);
  const uint64_t hashes[] = {trace::content_hash(first.data(), first.size()),
                             trace::content_hash(kept.data(), kept.size()),
                             trace::content_hash(changed.data(), changed.size()),
                             trace::content_hash(bound_late.data(), bound_late.size())};
  const std::vector<const std::vector<uint8_t>*> contents = {&first, &kept, &changed};
  ASSERT_EQ(t.samples.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(t.samples.count(hashes[i]), 1u);
    const trace::Sample& sample = t.samples.at(hashes[i]);
    ASSERT_EQ(sample.length, contents[i]->size());
    EXPECT_EQ(std::memcmp(t.sample_data(sample), contents[i]->data(), sample.length), 0);
  }
  // Every binding names the hash of what it bound.
  std::vector<uint64_t> bound;
  for (const trace::Record& r : t.records)
    if (r.type == trace::RecordType::call && r.entry == uint8_t(Entry::set_data))
      bound.push_back(uint64_t(r.args[7]) | uint64_t(r.args[8]) << 32);
  EXPECT_EQ(bound, (std::vector<uint64_t>{hashes[0], hashes[0], hashes[1], hashes[0], hashes[2],
                                          hashes[3]}));
}

TEST(TraceFileName, AnExistingFileGetsANumberAddedNeverReplaced) {
  struct Case {
    const char* wanted;
    int n;
    const char* made;
  };
  // Number 0 leaves the name as it is; others go before the extension. A dot in a folder name or
  // at the start of the file name does not begin an extension, and a backslash separates folders
  // too.
  const Case cases[] = {
      {"session.k3t", 0, "session.k3t"},
      {"session.k3t", 1, "session-1.k3t"},
      {"a/b.c/session", 2, "a/b.c/session-2"},
      {"dir/.hidden", 1, "dir/.hidden-1"},
      {"C:\\traces\\s.k3t", 3, "C:\\traces\\s-3.k3t"},
  };
  for (const Case& c : cases) EXPECT_EQ(trace::free_name(c.wanted, c.n), c.made) << c.wanted;
}

// Recordings that start at one moment under one name each make a file of their own:
// none is opened over another's.
TEST(TraceFileName, RecordingsStartedTogetherOnOneNameEachMakeTheirOwnFile) {
  char folder[] = "/tmp/kev3d-trace-names-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string wanted = std::string(folder) + "/session.k3t";
  constexpr int kRecorders = 32;
  std::latch ready(kRecorders);
  std::vector<std::string> made(kRecorders);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRecorders; ++i)
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();  // all released together
      std::string why;
      std::unique_ptr<trace::FileSink> f(trace::FileSink::create(wanted, &why));
      if (f == nullptr) return;
      const std::string mark = std::to_string(i);
      f->write(mark.data(), mark.size());
      made[i] = f->path();
    });
  for (auto& t : threads) t.join();
  std::set<std::string> names(made.begin(), made.end());
  EXPECT_EQ(names.size(), size_t{kRecorders}) << "two recorders shared a name";
  EXPECT_EQ(names.count(""), 0u) << "a recorder made no file";
  // Every file holds what its one recorder wrote, and the folder holds nothing else.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++files;
    std::ifstream in(entry.path());
    std::string text;
    in >> text;
    const auto it = std::find(made.begin(), made.end(), entry.path().string());
    ASSERT_NE(it, made.end()) << entry.path();
    EXPECT_EQ(text, std::to_string(it - made.begin())) << entry.path();
  }
  EXPECT_EQ(files, size_t{kRecorders});
  std::filesystem::remove_all(folder);
}

// The variable is read once per process, so one test covers it: the file cannot be
// made, the activation says so on stderr and in the host's error, and goes on.
TEST_F(RecorderTest, ATraceFileThatCannotBeMadeIsReportedAndTheProviderGoesOn) {
  ::setenv("KEV3D_TRACE", "/nonexistent-folder/session.k3t", 1);
  auto activate_entry = published<int32_t(KEV_CALL*)(int32_t)>("KEV_activate");
  testing::internal::CaptureStderr();
  EXPECT_EQ(activate_entry(1), KEV_OK);
  const std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("KEV3D_TRACE");
  // One newline means the failure is reported in a single line, not repeated.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("/nonexistent-folder/session.k3t"), std::string::npos) << err;
  EXPECT_NE(host().last_error().find("trace file"), std::string::npos) << host().last_error();
  EXPECT_FALSE(trace::recording());
  EXPECT_EQ(activate_entry(0), KEV_OK);
}

}  // namespace
