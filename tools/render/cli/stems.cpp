// The stems of a render: for each voice heard, the session again with that voice alone
// heard, the others playing silence, so that every call, every block and every voice's
// own samples are the mix's, and the stems add up to the mix.
#include <utility>

#include "tools/render/cli/command_line.h"
#include "tools/render/engine/scene_player.h"
#include "tools/render/outputs/sinks.h"
#include "tools/render/outputs/stem_files.h"
#include "tools/render/scene/voice_choice.h"

namespace render {

std::vector<SessionRecord::Stem> stems_of(const Scene& scene, const std::string& sound) {
  std::vector<SessionRecord::Stem> stems;
  for (size_t i = 0; i < scene.voices.size(); ++i)
    if (!scene.voices[i].silent)
      stems.push_back({i, stem_file(sound, i, scene.voices[i].name), {}});
  return stems;
}

RenderEnd render_stem(const SessionSettings& settings, const Scene& mix, const SoundFile& sound,
                      SessionRecord::Stem& stem, std::string* error) {
  Scene scene = mix;
  for (size_t i = 0; i < scene.voices.size(); ++i)
    if (i != stem.voice && !scene.voices[i].silent) silence(scene.voices[i]);
  SoundFile file = sound;
  file.path = stem.file;
  Levels levels;
  levels_begin(levels, file.channels, settings.rate);
  SoundFileSink out(file);
  LevelsSink level_sink(levels);
  PartSink part({&level_sink, &out}, file.channels, settings.from, settings.end());
  OfflineClock clock({&part});
  SessionRecord record;
  RenderEnd end = RenderEnd::failed;
  {
    Session session(settings, clock, record);
    record.tell(std::move(scene));
    ScenePlayer player(record.told);
    end = session.run(player, error);
  }
  levels_end(levels);
  if (std::string why; !out.close(&why) && end != RenderEnd::failed) {
    *error = why;
    end = RenderEnd::failed;
  }
  stem.peak = levels.peak;
  return end;
}

}  // namespace render
