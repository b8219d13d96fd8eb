// The program of a recorded session: every recorded call made again through the
// provider at its recorded time, handles mapped from the recorded numbers to what the
// replayed provider hands out, and the end-of-sample callbacks taken from it and
// matched with the recorded ones.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/render/engine/session.h"
#include "tools/render/replay/trace_source.h"
#include "tools/render/replay/traced_voices.h"

namespace render {

class TracePlayer final : public Program {
 public:
  // `speaker_type`: what every activation and speaker call of the session becomes,
  // if the render's speakers are not the session's own.
  TracePlayer(const TraceSource& source, std::optional<int32_t> speaker_type,
              SessionRecord& record);
  ~TracePlayer() override;
  TracePlayer(const TracePlayer&) = delete;
  TracePlayer& operator=(const TracePlayer&) = delete;

  bool begin(Session& s, std::string* error) override;
  uint64_t next_frame() const override { return walk_ ? walk_->frame() : kNoFrame; }
  bool run(Session& s, uint64_t frame, std::string* error) override;
  void halt(Session&, uint64_t) override {}
  void end(Session& s) override;

 private:
  void call(Session& s, const trace::Record& r);
  void take_callbacks(Session& s);
  tol32::Sample voice(uint32_t n);
  tol32::Object* object(uint32_t n);
  void note(const std::string& text);
  const uint8_t* data_for(uint64_t hash, uint32_t* length);
  const uint8_t* silence(uint32_t length);
  void check(const trace::Record& r, uint32_t got) {
    if (r.has_result && got != r.result) ++facts().differing;
  }
  ReplayFacts& facts() { return *record_.replay; }

  const trace::Trace& trace_;
  std::optional<int32_t> speaker_type_;
  SessionRecord& record_;
  TracedVoices told_;
  std::optional<RecordWalk> walk_;
  bool own_startup_ = false, active_ = false;
  int started_ = 0;
  std::map<uint32_t, tol32::Sample> voices_;
  std::map<uint32_t, uint64_t> clients_;  // per pool voice: the client value of its callback
  tol32::Object* listener_ = nullptr;
  tol32::Object words_[2] = {1, 0xFFFFFFFFu};         // a listener word, a word naming nothing
  alignas(16) unsigned char foreign_voice_[16] = {};  // no pool record
  // Silence for every binding whose data the trace lacks: one mapping, read only, as
  // long as the longest of them; its pages are the system's one page of zeros.
  void* zeros_ = nullptr;
  size_t zeros_size_ = 0;
  std::vector<std::pair<double, uint64_t>> replayed_;  // callbacks: time, client
};

}  // namespace render
