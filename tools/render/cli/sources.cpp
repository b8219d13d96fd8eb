// The command line's files and options made into the source of a render.
#include "tools/render/cli/sources.h"

#include <cstdio>
#include <iostream>
#include <iterator>

#include "tools/render/scene/demo.h"
#include "tools/render/scene/scene_file.h"
#include "tools/render/scene/sound_files.h"

namespace render {
namespace {
std::string stem(const std::string& path) {
  const size_t from = path.find_last_of('/') + 1;
  const size_t dot = path.find_last_of('.');
  return path.substr(from, dot != std::string::npos && dot > from ? dot - from : std::string::npos);
}

void say(const std::vector<std::string>& notes) {
  for (const std::string& n : notes) std::fprintf(stderr, "%s\n", n.c_str());
}

bool scene_file(const std::string& file, Source* s, std::string* error) {
  std::vector<std::string> notes;
  std::optional<Scene> scene;
  s->kind = SourceKind::scene_file;
  if (file == "-") {
    const std::string text{std::istreambuf_iterator<char>(std::cin),
                           std::istreambuf_iterator<char>()};
    scene = load_scene_text(text, "standard input", error, &notes);
    s->name = "standard input";
    s->inputs.push_back("/dev/stdin");
  } else {
    scene = load_scene(file, error, &notes);
    s->name = file;
    s->inputs.push_back(file);
    s->default_output = stem(file) + ".wav";
  }
  say(notes);
  if (!scene) return false;
  s->scene = std::move(*scene);
  for (const Voice& v : s->scene.voices) s->inputs.push_back(v.file);
  return true;
}
}  // namespace

bool make_source(const CommandLine& c, Source* s, std::string* error) {
  s->default_output = "render.wav";
  if (!c.replay.empty()) {
    if (!c.files.empty() || !c.paths.empty() || c.realtime) {
      *error = "--replay renders the recorded session alone, to a file";
      return false;
    }
    s->kind = SourceKind::replay;
    s->name = c.replay;
    s->inputs.push_back(c.replay);
    s->trace = std::make_unique<TraceSource>();
    if (!read_trace_source(c.replay, s->trace.get(), error)) return false;
    for (const std::string& w : s->trace->facts.warnings)
      std::fprintf(stderr, "warning: %s\n", w.c_str());
    // In the current folder, named after the trace, as a scene's are after the scene.
    s->default_output = stem(c.replay) + ".wav";
    return true;
  }
  if (c.info) {
    *error = "--info goes with --replay FILE";
    return false;
  }
  if (c.files.empty()) {
    if (!c.paths.empty()) {
      *error = "--path needs voice files to move";
      return false;
    }
    s->kind = SourceKind::demo;
    s->scene = demo_scene();
    s->default_output = "demo.wav";
    return true;
  }
  if (c.files.size() == 1 && is_scene_file(c.files[0])) {
    if (!c.paths.empty()) {
      *error =
          "--path places sound files given on the command line; a scene file gives its "
          "voices' paths";
      return false;
    }
    if (c.loop) {
      *error =
          "--loop applies to sound files given on the command line; a scene file gives each "
          "voice's loops";
      return false;
    }
    return scene_file(c.files[0], s, error);
  }
  for (const std::string& f : c.files)
    if (is_scene_file(f)) {
      *error = f + ": a scene file is rendered without sound files beside it";
      return false;
    }
  s->kind = SourceKind::sound_files;
  std::vector<std::string> notes;
  const bool made = scene_of_sound_files(c.files, c.paths, c.loop, &s->scene, error, &notes);
  say(notes);
  s->inputs = c.files;
  return made;
}

}  // namespace render
