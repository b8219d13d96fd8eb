// The session's run: the host's output opened on the clock, the provider loaded by
// path, the program's calls made at their frames with the frames between them
// rendered (or played) in steps of the clock, and everything left as it was found.
#include "tools/render/engine/session.h"

#include <algorithm>
#include <mutex>

#include "host/client.h"
#include "host/offline.h"
#include "tools/render/engine/renderer_notes.h"
#include "tools/render/engine/scene_clock.h"

namespace render {
namespace {
// The progress line moves every 100 ms of audio offline.
constexpr double kProgressStepS = 0.1;

// End-of-sample callbacks arrive on the host's timer thread.
struct CallbackLog {
  std::mutex m;
  std::vector<std::pair<double, uint64_t>> seen;  // time (s), client value
  const SessionClock* clock = nullptr;
};
CallbackLog g_callbacks;

void KEV_CALL on_end(uintptr_t client) {
  const std::lock_guard<std::mutex> hold(g_callbacks.m);
  const double t = g_callbacks.clock != nullptr ? g_callbacks.clock->now_s() : 0;
  g_callbacks.seen.emplace_back(t, uint64_t{client});
}

// Why the host could not load the provider, without what the message says already: the
// host's text repeats the path, and the system's names it once more.
std::string load_failure(const std::string& path, std::string why) {
  for (const std::string& said : {"Cannot load provider " + path + ": ", path + ": "})
    if (why.rfind(said, 0) == 0) why.erase(0, said.size());
  return why;
}

// One of the host's texts about its output.
std::string output_text(uint32_t (*get)(char*, uint32_t)) {
  char text[512];
  return get(text, sizeof text) > 0 ? std::string(text) : std::string();
}
}  // namespace

tol32::EosCallback Session::end_callback() const { return on_end; }

std::vector<std::pair<double, uint64_t>> Session::take_callbacks() {
  const std::lock_guard<std::mutex> hold(g_callbacks.m);
  std::vector<std::pair<double, uint64_t>> taken;
  taken.swap(g_callbacks.seen);
  return taken;
}

std::vector<std::string> hrtf_data_sets(uint32_t rate) {
  std::string lines(NUV_output_hrtf_sets(rate, nullptr, 0), '\0');
  NUV_output_hrtf_sets(rate, lines.data(), static_cast<uint32_t>(lines.size() + 1));
  std::vector<std::string> sets;
  for (size_t from = 0; from < lines.size();) {
    const size_t end = std::min(lines.find('\n', from), lines.size());
    if (end > from) sets.push_back(lines.substr(from, end - from));
    from = end + 1;
  }
  return sets;
}

void Session::note_output() {
  record_.hrtf = NUV_output_hrtf() == 1;
  record_.renderer = output_text(NUV_output_renderer);
  record_.hrtf_set = output_text(NUV_output_hrtf_name);
  record_.hrtf_failure = output_text(NUV_output_hrtf_failure);
}

int32_t Session::activate(int32_t on) {
  if (on == 0) return api_->activate(0);
  // Activation sets stereo speakers; the renderer's note that the device keeps its
  // layout is stale once the session's own speakers are set, which checks again.
  int32_t activated = 0;
  {
    HeldNotes held;
    activated = api_->activate(on);
    for (const std::string& line : held.release())
      if (line.find("renderer: speaker configuration") != 0)
        std::fprintf(stderr, "%s\n", line.c_str());
  }
  if (activated == 0) note_output();
  return activated;
}

void Session::set_speaker_type(int32_t type) {
  api_->set_speaker_type(type);
  note_output();
}

std::string Session::activation_failure() const {
  const std::string why = output_text(NUV_output_failure);
  // The host's own message names the device and what to try.
  if (clock_.realtime() && !why.empty()) return why;
  return "the provider did not activate: " + tol32::last_error() +
         (why.empty() ? "" : " (" + why + ")");
}

RenderEnd Session::play(tol32::Provider& provider, Program& program, std::string* error) {
  SessionRecord& r = record_;
  const uint32_t rate = settings_.rate;
  const std::string& path = settings_.provider;
  if (!provider) {
    *error = "cannot load the provider " + path + ": " + load_failure(path, provider.error());
    return RenderEnd::failed;
  }
  api_ = std::make_unique<tol32::Api3D>(provider);
  if (!api_->complete()) {
    *error = "the provider " + path + " lacks entries the render tool needs: " + api_->missing();
    return RenderEnd::failed;
  }
  r.provider_version = provider.attribute("Version");
  if (!program.begin(*this, error)) return RenderEnd::failed;
  bool started = false;
  {
    const std::lock_guard<std::mutex> hold(g_callbacks.m);
    started = clock_.start(error);
  }
  if (!started) {
    program.halt(*this, 0);
    program.end(*this);
    return RenderEnd::failed;
  }
  RenderEnd end = RenderEnd::done;
  uint64_t at = 0;  // frames rendered (played)
  SessionWatch none;
  SessionWatch& watch = settings_.watch != nullptr ? *settings_.watch : none;
  const uint64_t total = settings_.frames, last = settings_.end();
  const uint64_t step = clock_.step_frames(rate);
  const uint64_t progress_step = frame_at(kProgressStepS, rate);
  const double total_s = r.duration_s;
  if (clock_.drives()) {
    end = clock_.run(*this, program, watch, &at, error);
  }
  while (!clock_.drives()) {
    if (program.next_frame() <= at && !program.run(*this, at, error)) {
      end = RenderEnd::failed;
      break;
    }
    if (at >= last) break;
    // Up to the next thing due, at most to the next line of the clock's grid: the blocks
    // of the whole session, the last of a part cut where the part ends by its sinks.
    const uint64_t until = std::min({program.next_frame(), total, (at / step + 1) * step});
    if (watch.stop_requested()) {
      end = RenderEnd::interrupted;
      break;
    }
    if (!clock_.advance(at, until, error)) {
      end = RenderEnd::failed;
      break;
    }
    if (at / progress_step != until / progress_step)
      watch.progress(time_at(at, rate), total_s, false);
    at = until;
  }
  r.rendered_s = time_at(std::min(at, last), rate);
  r.interrupted = end == RenderEnd::interrupted;
  program.halt(*this, at);
  // What was rendered is kept, whatever ended the session; a device plays it out.
  if (std::string why; !clock_.drain(end == RenderEnd::failed, &why) && end != RenderEnd::failed) {
    *error = why;
    end = RenderEnd::failed;
  }
  if (end == RenderEnd::done) watch.progress(total_s, total_s, clock_.realtime());
  watch.progress_done();
  program.end(*this);
  return end;
}

RenderEnd Session::run(Program& program, std::string* error) {
  SessionRecord& r = record_;
  const uint32_t rate = settings_.rate;
  r.speakers = settings_.speakers;
  r.rate = rate;
  r.channels = speaker_channels(settings_.speakers);
  r.realtime = clock_.realtime();
  r.duration_s = time_at(settings_.end(), rate);
  r.whole_s = time_at(settings_.frames, rate);
  r.from_s = time_at(std::min(settings_.from, settings_.end()), rate);
  r.rendered_s = 0;
  r.hrtf_asked = settings_.hrtf;
  // The output opened next runs the data set asked for; later ones the default again.
  NUV_output_choose_hrtf(settings_.hrtf.c_str());
  const bool opened = clock_.open(rate, r.channels, error);
  if (!opened) {
    NUV_output_choose_hrtf(nullptr);
    return RenderEnd::failed;
  }
  {
    const std::lock_guard<std::mutex> hold(g_callbacks.m);
    g_callbacks.seen.clear();
    g_callbacks.clock = &clock_;
  }
  RenderEnd end = RenderEnd::failed;
  {
    tol32::Provider provider(settings_.provider);
    end = play(provider, program, error);
    api_.reset();
  }
  // The provider is unloaded: the host's output may let its device go.
  clock_.close();
  NUV_output_choose_hrtf(nullptr);
  {
    const std::lock_guard<std::mutex> hold(g_callbacks.m);
    g_callbacks.clock = nullptr;
  }
  r.ended(r.rendered_s);
  return end;
}

}  // namespace render
