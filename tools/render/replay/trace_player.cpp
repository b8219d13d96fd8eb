// A recorded session replayed: each call at its recorded time, its results compared
// with the recorded ones.
#include "tools/render/replay/trace_player.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/render/engine/scene_clock.h"

namespace render {
namespace {
using trace::Entry;
using trace::Record;
using trace::RecordType;
using Handle = tol32::Sample;
using Object = tol32::Object;

template <class T>
uint32_t word(T v) {
  uint32_t w = 0;
  std::memcpy(&w, &v, 4);
  return w;
}

struct Matched {
  size_t found = 0;
  double worst_s = 0;
};
// Every recorded callback looked for among the replayed ones: the same client value,
// the nearest time not yet taken, within the tolerance.
Matched match_callbacks(const std::vector<std::pair<double, uint64_t>>& recorded,
                        const std::vector<std::pair<double, uint64_t>>& replayed,
                        double tolerance_s) {
  Matched m;
  std::vector<bool> taken(replayed.size(), false);
  for (const auto& [t, client] : recorded) {
    size_t best = replayed.size();
    for (size_t k = 0; k < replayed.size(); ++k)
      if (!taken[k] && replayed[k].second == client &&
          std::fabs(replayed[k].first - t) <= tolerance_s &&
          (best == replayed.size() ||
           std::fabs(replayed[k].first - t) < std::fabs(replayed[best].first - t)))
        best = k;
    if (best == replayed.size()) continue;
    taken[best] = true;
    ++m.found;
    m.worst_s = std::max(m.worst_s, std::fabs(replayed[best].first - t));
  }
  return m;
}
}  // namespace

TracePlayer::TracePlayer(const TraceSource& source, std::optional<int32_t> speaker_type,
                         SessionRecord& record)
    : trace_(source.trace), speaker_type_(speaker_type), record_(record), told_(record) {
  if (!record_.replay) record_.replay = source.facts;
}

Handle TracePlayer::voice(uint32_t n) {
  if (n == trace::kNoHandle) return nullptr;
  auto it = voices_.find(n);
  if (it != voices_.end()) return it->second;
  if (n >= 1 && n <= 16)
    note("a call names voice " + std::to_string(n - 1) +
         ", which the session never allocated: replayed as no voice");
  return reinterpret_cast<Handle>(foreign_voice_);
}

Object* TracePlayer::object(uint32_t n) {
  if (n == trace::kNoHandle) return nullptr;
  if (n == trace::kListenerHandle) return listener_ != nullptr ? listener_ : &words_[0];
  if (n >= 1 && n <= 16) return tol32::as_object(voice(n));
  return &words_[1];
}

void TracePlayer::note(const std::string& s) {
  std::vector<std::string>& notes = facts().notes;
  if (std::find(notes.begin(), notes.end(), s) == notes.end()) notes.push_back(s);
}

TracePlayer::~TracePlayer() {
  if (zeros_ != nullptr) munmap(zeros_, zeros_size_);
}

// The data a binding of `*length` bytes of content `hash` was given, from the trace; a
// length beyond what a trace can hold comes back cut to that.
const uint8_t* TracePlayer::data_for(uint64_t hash, uint32_t* length) {
  auto it = trace_.samples.find(hash);
  if (it != trace_.samples.end() && it->second.length == *length)
    return trace_.sample_data(it->second);
  if (*length > kMostTracedSampleBytes) {
    note("a binding of " + std::to_string(*length) +
         " bytes is more than a trace can hold: replayed as " +
         std::to_string(kMostTracedSampleBytes) + " bytes of silence");
    *length = kMostTracedSampleBytes;
  } else if (hash != 0) {
    note("sample data of " + std::to_string(*length) +
         " bytes is missing from the trace: replayed as silence");
  }
  const uint8_t* zeros = silence(*length);
  if (zeros == nullptr) {
    // No room for the silence: bound to nothing, as an empty binding is.
    static const uint8_t kNone[1] = {};
    *length = 0;
    return kNone;
  }
  return zeros;
}

const uint8_t* TracePlayer::silence(uint32_t length) {
  if (zeros_ == nullptr) {
    // As long as the longest binding the trace lacks the data of: it cannot grow once
    // the provider holds a pointer into it.
    size_t longest = 1;
    for (const Record& r : trace_.records)
      if (r.type == RecordType::call && r.entry == uint8_t(Entry::set_data) && r.args[1] != 0)
        longest = std::max<size_t>(longest, std::min(r.args[3], kMostTracedSampleBytes));
    zeros_size_ = longest;
    zeros_ =
        mmap(nullptr, zeros_size_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (zeros_ == MAP_FAILED) {
      zeros_ = nullptr;
      zeros_size_ = 0;
    }
  }
  return zeros_ != nullptr && length <= zeros_size_ ? static_cast<const uint8_t*>(zeros_) : nullptr;
}

bool TracePlayer::begin(Session& s, std::string* error) {
  if (trace_.records.empty()) {
    *error = facts().trace + ": the trace holds no calls to replay";
    return false;
  }
  record_.source = SourceKind::replay;
  record_.source_name = facts().trace;
  // The session began at an activation; the application had started the provider
  // before it, unless the trace says so itself.
  const Record& first = trace_.records.front();
  own_startup_ = !(first.type == RecordType::call && first.entry == uint8_t(Entry::startup));
  if (own_startup_) s.api().startup();
  walk_.emplace(trace_, s.rate());
  return true;
}

bool TracePlayer::run(Session& s, uint64_t frame, std::string*) {
  take_callbacks(s);
  for (RecordWalk& w = *walk_; !w.done() && w.frame() <= frame; w.next()) {
    told_.call(w.call(), w.at_s());
    call(s, w.call());
    ++facts().calls;
  }
  return true;
}

void TracePlayer::take_callbacks(Session& s) {
  for (const auto& [t, token] : s.take_callbacks()) {
    const auto pool_voice = static_cast<uint32_t>(token);
    const size_t i = told_.voice_on(pool_voice);
    const uint64_t client = clients_.count(pool_voice) != 0 ? clients_[pool_voice] : token;
    replayed_.emplace_back(t, client);
    record_.callbacks.push_back(
        {t, i, i != kNoVoice ? record_.told.voices[i].name : "client " + std::to_string(client)});
  }
}

void TracePlayer::end(Session& s) {
  const tol32::Api3D& api = s.api();
  // A session cut short (a crash, a damaged tail) ends as an unload would end it.
  if (active_) api.activate(0);
  for (int n = (own_startup_ ? 1 : 0) + started_; n > 0; --n) api.shutdown();
  take_callbacks(s);
  told_.finish();
  ReplayFacts& f = facts();
  // Those recorded within what was replayed: a cut session has no later ones.
  std::vector<std::pair<double, uint64_t>> recorded;
  for (const auto& c : walk_->callbacks)
    if (c.first <= time_at(s.frames(), s.rate())) recorded.push_back(c);
  f.recorded_callbacks = recorded.size();
  f.replayed_callbacks = replayed_.size();
  const Matched m = match_callbacks(recorded, replayed_, f.callback_tolerance_s);
  f.matched_callbacks = m.found;
  f.worst_callback_s = m.worst_s;
}

void TracePlayer::call(Session& s, const Record& r) {
  const uint32_t* a = r.args;
  auto i = [&](int k) { return static_cast<int32_t>(a[k]); };
  auto f = [&](int k) { return trace::word_float(a[k]); };
  float o[6] = {};
  int32_t oi = 0;
  auto out = [&](int k, int slot) { return a[k] != 0 ? &o[slot] : nullptr; };
  const tol32::Api3D& api = s.api();
  switch (static_cast<Entry>(r.entry)) {
    case Entry::query_attribute: api.query_attribute(i(0)); break;
    case Entry::startup: {
      const int32_t got = api.startup();
      if (got == 0) ++started_;
      check(r, word(got));
      break;
    }
    case Entry::error: api.error(); break;
    case Entry::shutdown: {
      const int32_t got = api.shutdown();
      if (got == 0) --started_;
      check(r, word(got));
      break;
    }
    case Entry::set_provider_preference: api.set_provider_preference(a[0], i(1)); break;
    case Entry::activate: {
      const int32_t got = s.activate(i(0));
      check(r, word(got));
      if (got == 0) active_ = i(0) != 0;
      if (got == 0 && active_ && speaker_type_) s.set_speaker_type(*speaker_type_);
      break;
    }
    case Entry::allocate: {
      const Handle h = api.allocate();
      if (h != nullptr && r.result != trace::kNoHandle) voices_[r.result] = h;
      if ((h == nullptr) != (r.result == trace::kNoHandle)) ++facts().differing;
      break;
    }
    case Entry::release: api.release(voice(a[0])); break;
    case Entry::start: api.start(voice(a[0])); break;
    case Entry::stop: api.stop(voice(a[0])); break;
    case Entry::resume: api.resume(voice(a[0])); break;
    case Entry::end: api.end(voice(a[0])); break;
    case Entry::set_data: {
      SampleInfo info{i(2), nullptr, a[3], a[4], i(5), i(6)};
      const uint64_t hash = a[7] | uint64_t{a[8]} << 32;
      if (a[1] != 0) info.data = data_for(hash, &info.length);
      check(r, word(api.set_data(voice(a[0]), a[1] != 0 ? &info : nullptr)));
      break;
    }
    case Entry::set_volume: api.set_volume(voice(a[0]), i(1)); break;
    case Entry::set_playback_rate: api.set_playback_rate(voice(a[0]), a[1]); break;
    case Entry::set_offset: api.set_offset(voice(a[0]), a[1]); break;
    case Entry::set_loop_count: api.set_loop_count(voice(a[0]), i(1)); break;
    case Entry::set_loop_block: api.set_loop_block(voice(a[0]), i(1), i(2)); break;
    case Entry::status: check(r, api.status(voice(a[0]))); break;
    case Entry::volume: check(r, word(api.volume(voice(a[0])))); break;
    case Entry::playback_rate: check(r, api.playback_rate(voice(a[0]))); break;
    case Entry::offset: check(r, api.offset(voice(a[0]))); break;
    case Entry::length: check(r, api.length(voice(a[0]))); break;
    case Entry::loop_count: check(r, word(api.loop_count(voice(a[0])))); break;
    case Entry::set_distances: api.set_distances(voice(a[0]), f(1), f(2)); break;
    case Entry::distances: api.distances(voice(a[0]), out(1, 0), out(2, 1)); break;
    case Entry::active_count: check(r, word(api.active_count())); break;
    case Entry::open_listener: listener_ = api.open_listener(); break;
    case Entry::close_listener: api.close_listener(object(a[0])); break;
    case Entry::open_object: api.open_object(); break;
    case Entry::close_object: api.close_object(object(a[0])); break;
    case Entry::set_position: api.set_position(object(a[0]), f(1), f(2), f(3)); break;
    case Entry::set_velocity: api.set_velocity(object(a[0]), f(1), f(2), f(3), f(4)); break;
    case Entry::set_velocity_vector: api.set_velocity_vector(object(a[0]), f(1), f(2), f(3)); break;
    case Entry::set_orientation:
      api.set_orientation(object(a[0]), f(1), f(2), f(3), f(4), f(5), f(6));
      break;
    case Entry::position: api.position(object(a[0]), out(1, 0), out(2, 1), out(3, 2)); break;
    case Entry::velocity: api.velocity(object(a[0]), out(1, 0), out(2, 1), out(3, 2)); break;
    case Entry::orientation:
      api.orientation(object(a[0]), out(1, 0), out(2, 1), out(3, 2), out(4, 3), out(5, 4),
                      out(6, 5));
      break;
    case Entry::update_position: api.update_position(object(a[0]), f(1)); break;
    case Entry::auto_update_position: api.auto_update_position(object(a[0]), i(1)); break;
    case Entry::set_eos: {
      // The callback comes back with the pool voice, so that the record knows whose end
      // it is; the application's own client value is kept to match the recorded ones.
      clients_[a[2]] = a[0] | uint64_t{a[1]} << 32;
      api.set_eos(static_cast<uintptr_t>(a[2]), voice(a[2]),
                  a[3] != 0 ? s.end_callback() : nullptr);
      break;
    }
    case Entry::sample_query_attribute:
      check(r, word(api.sample_query_attribute(voice(a[0]), i(1))));
      break;
    case Entry::set_sample_preference:
      check(r, word(api.set_sample_preference(voice(a[0]), a[1], i(2))));
      break;
    case Entry::set_speaker_type: s.set_speaker_type(speaker_type_.value_or(i(0))); break;
    case Entry::speaker_type: api.speaker_type(); break;
    case Entry::set_obstruction: api.set_obstruction(voice(a[0]), f(1)); break;
    case Entry::obstruction: check(r, word(api.obstruction(voice(a[0])))); break;
    case Entry::set_occlusion: api.set_occlusion(voice(a[0]), f(1)); break;
    case Entry::occlusion: check(r, word(api.occlusion(voice(a[0])))); break;
    case Entry::set_cone: api.set_cone(voice(a[0]), f(1), f(2), i(3)); break;
    case Entry::cone: api.cone(voice(a[0]), out(1, 0), out(2, 1), a[3] != 0 ? &oi : nullptr); break;
  }
}

}  // namespace render
