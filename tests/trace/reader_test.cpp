// Reading traces that were cut or damaged: read up to the damage with a warning that
// says where, never past the data; refused when it is no trace or a newer format.
#include "trace/reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "provider/traced_entry.h"
#include "tests/support/fixture.h"
#include "tests/trace/support.h"
#include "trace/recorder.h"

namespace {

// A short real trace: a voice bound (its sample stored), placed, started, stopped.
class DamagedTrace : public scripted::ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    activate();
    ASSERT_TRUE(trace::start(&sink_, 0));
    auto allocate = published<Sample3D*(KEV_CALL*)()>("KEV_allocate_3D_sample_handle");
    auto set_data =
        published<int32_t(KEV_CALL*)(Sample3D*, const SampleInfo*)>("KEV_set_3D_sample_data");
    auto place =
        published<void(KEV_CALL*)(ObjectKind*, float, float, float)>("KEV_set_3D_position");
    auto start = published<void(KEV_CALL*)(Sample3D*)>("KEV_start_3D_sample");
    auto stop = published<void(KEV_CALL*)(Sample3D*)>("KEV_stop_3D_sample");
    pcm_.assign(3000, 0x33);
    Sample3D* v = allocate();
    const SampleInfo info{kFormatLinearPcm, pcm_.data(), 3000, 11025, 8, 1};
    set_data(v, &info);
    for (int i = 0; i < 5; ++i) place(reinterpret_cast<ObjectKind*>(v), float(i), 0, 1);
    start(v);
    stop(v);
    trace::stop();
    bytes_ = sink_.bytes();
    // Where each frame ends, and whether it gives a record (sample data does not).
    for (size_t pos = trace::kHeaderBytes; pos < bytes_.size();) {
      const uint32_t n = trace::get32(&bytes_[pos]);
      const bool sample = bytes_[pos + trace::kFrameBytes] == uint8_t(trace::RecordType::sample);
      pos += trace::kFrameBytes + n;
      ends_.push_back(pos);
      gives_record_.push_back(!sample);
    }
  }
  void TearDown() override {
    trace::stop();
    ProviderTest::TearDown();
  }
  size_t records_before(size_t cut) const {
    size_t n = 0;
    for (size_t i = 0; i < ends_.size() && ends_[i] <= cut; ++i) n += gives_record_[i] ? 1 : 0;
    return n;
  }
  bool at_a_boundary(size_t cut) const {
    if (cut == trace::kHeaderBytes) return true;
    for (size_t e : ends_)
      if (e == cut) return true;
    return false;
  }

  MemorySink sink_;
  std::vector<uint8_t> pcm_;
  std::vector<uint8_t> bytes_;
  std::vector<size_t> ends_;
  std::vector<bool> gives_record_;
};

TEST_F(DamagedTrace, ACutTraceIsReadUpToTheCutWithAWarningSayingWhere) {
  ASSERT_EQ(ends_.size(), 10u);  // sample, allocate, bind, 5 places, start, stop
  const size_t whole = bytes_.size();
  const size_t sample_end = ends_[0];
  const size_t cuts[] = {
      trace::kHeaderBytes,       // header only
      trace::kHeaderBytes + 3,   // inside the first frame's length
      trace::kHeaderBytes + 12,  // inside the sample's payload
      sample_end - 1,            // one byte short of the sample's end
      sample_end,                // exactly after the sample
      sample_end + 8,            // a frame header, no payload
      ends_[4] + 5,              // among the places
      whole - 1,                 // the last byte missing
      whole,                     // nothing missing
  };
  for (size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    trace::Trace t;
    std::string error;
    ASSERT_TRUE(trace::read_trace({bytes_.begin(), bytes_.begin() + long(cut)}, &t, &error))
        << error;
    EXPECT_EQ(t.records.size(), records_before(cut));
    EXPECT_EQ(t.damaged, !at_a_boundary(cut));
    if (at_a_boundary(cut)) continue;
    ASSERT_EQ(t.warnings.size(), 1u);
    size_t last_whole = trace::kHeaderBytes;
    for (size_t e : ends_)
      if (e <= cut) last_whole = e;
    EXPECT_NE(t.warnings[0].find("at byte " + std::to_string(last_whole)), std::string::npos)
        << t.warnings[0];
  }
}

TEST_F(DamagedTrace, DamageInsideIsFoundByTheCheckAndReadingStopsThere) {
  struct Case {
    const char* what;
    size_t offset;  // of the byte changed
    uint8_t value;
    size_t records;  // read before the damage
  };
  const Case cases[] = {
      {"a payload byte of the fourth place", ends_[5] + trace::kFrameBytes + 9, 0x5A, 5},
      {"a CRC byte of the bind", ends_[1] + 4, 0x00, 1},
      {"a length byte, far beyond the file", ends_[2] + 3, 0x7F, 2},
      {"a length byte, beyond any record", ends_[2] + 3, 0xFF, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = bytes_;
    b[c.offset] = b[c.offset] == c.value ? uint8_t(c.value + 1) : c.value;
    trace::Trace t;
    std::string error;
    ASSERT_TRUE(trace::read_trace(b, &t, &error)) << error;
    EXPECT_TRUE(t.damaged);
    EXPECT_EQ(t.records.size(), c.records);
    ASSERT_EQ(t.warnings.size(), 1u);
  }
}

TEST_F(DamagedTrace, NoTraceAndANewerFormatAreRefusedClearly) {
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
    size_t cut;  // bytes kept
    const char* says;
  };
  const Case cases[] = {
      {"a newer major version", 8, 2, bytes_.size(), "newer than this tool reads"},
      {"another magic", 0, 'X', bytes_.size(), "not a session trace"},
      {"a damaged header", 17, 0x40, bytes_.size(), "header is damaged"},
      {"a header cut short", 0, 'K', 20, "not a session trace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b(bytes_.begin(), bytes_.begin() + long(c.cut));
    b[c.offset] = c.value;
    trace::Trace t;
    std::string error;
    EXPECT_FALSE(trace::read_trace(b, &t, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

}  // namespace
