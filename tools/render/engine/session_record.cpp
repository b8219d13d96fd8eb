// The session's record: voices told of, and when each played.
#include "tools/render/engine/session_record.h"

#include <algorithm>
#include <cstdio>

#include "tools/render/engine/schedule.h"
#include "tools/render/scene/names.h"

namespace render {

const char* source_kind_name(SourceKind k) {
  switch (k) {
    case SourceKind::scene_file: return "scene file";
    case SourceKind::sound_files: return "sound files";
    case SourceKind::replay: return "replay";
    default: return "demo";
  }
}

std::string SessionRecord::hrtf_text() const {
  if (hrtf) {
    std::string s = "HRTF on, data set " + (hrtf_set.empty() ? "unknown" : hrtf_set);
    if (!hrtf_asked.empty() && hrtf_asked != hrtf_set) s += ", not " + hrtf_asked + " as asked";
    return s;
  }
  if (!hrtf_failure.empty()) return "HRTF off: " + hrtf_failure + "; panned as stereo is";
  return {};
}

std::string SessionRecord::selection_text() const {
  std::vector<std::string> parts;
  if (part()) {
    char s[96];
    std::snprintf(s, sizeof s, "part %.2f to %.2f s of %.2f s", from_s, rendered_s, whole_s);
    parts.emplace_back(s);
  }
  if (!solo.empty()) parts.push_back("solo " + listed_names(solo));
  if (!muted.empty()) parts.push_back("muted " + listed_names(muted));
  if (!stems.empty())
    parts.push_back("stems of " + std::to_string(stems.size()) + " voice" +
                    (stems.size() == 1 ? "" : "s"));
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : "; ") + p;
  return text;
}

void SessionRecord::tell(Scene scene) {
  told = std::move(scene);
  played.assign(told.voices.size(), Played{});
}

size_t SessionRecord::add_voice(Voice v) {
  told.voices.push_back(std::move(v));
  played.emplace_back();
  return told.voices.size() - 1;
}

void SessionRecord::started(size_t i, double t_s, double end_s) {
  if (i >= played.size()) return;
  played[i] = {t_s, std::max(t_s, end_s)};
}

void SessionRecord::stopped(size_t i, double t_s) {
  if (i >= played.size() || !played[i].heard()) return;
  played[i].to_s = std::clamp(t_s, played[i].from_s, played[i].to_s);
}

void SessionRecord::ended(double t_s) {
  for (Played& p : played)
    if (p.heard()) {
      p.from_s = std::min(p.from_s, t_s);
      p.to_s = std::clamp(p.to_s, p.from_s, t_s);
      if (from_s > 0 && (p.to_s < from_s || (p.to_s == from_s && p.from_s < from_s)))
        p = Played{};
      else
        p.from_s = std::max(p.from_s, from_s);
    }
  // A part's last block renders on to the grid of the whole: what came after the part
  // is not the part's.
  callbacks.erase(
      std::remove_if(callbacks.begin(), callbacks.end(),
                     [&](const CallbackSeen& c) { return c.t_s < from_s || c.t_s > t_s; }),
      callbacks.end());
}

SessionRecord planned_record(Scene scene, Speakers speakers, uint32_t rate) {
  SessionRecord r;
  r.speakers = speakers;
  r.rate = rate;
  r.channels = speaker_channels(speakers);
  r.duration_s = r.rendered_s = r.whole_s = scene.duration_s;
  r.tell(std::move(scene));
  for (size_t i = 0; i < r.told.voices.size(); ++i) {
    const Voice& v = r.told.voices[i];
    if (v.path.start_s < r.duration_s) r.started(i, v.path.start_s, voice_end_s(v, r.duration_s));
  }
  r.ended(r.duration_s);
  return r;
}

}  // namespace render
