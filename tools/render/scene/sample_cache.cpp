// Voices that name one file share its samples: a scene of thousands of one-shots
// drawn from a few sounds holds each sound once. A file is the same when its
// canonical path, size and modification time are; the cache lives as long as the
// process, which renders one scene.
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>

#include "tools/render/scene/sound_input.h"

namespace render {
namespace {
namespace fs = std::filesystem;

using Key = std::tuple<std::string, uintmax_t, fs::file_time_type::rep>;
struct Entry {
  Voice voice;
  std::vector<std::string> notes;
};

std::optional<Key> key_of(const std::string& path) {
  std::error_code e;
  const fs::path canonical = fs::canonical(path, e);
  if (e) return std::nullopt;
  const uintmax_t size = fs::file_size(canonical, e);
  if (e) return std::nullopt;
  const fs::file_time_type modified = fs::last_write_time(canonical, e);
  if (e) return std::nullopt;
  return Key{canonical.string(), size, modified.time_since_epoch().count()};
}
}  // namespace

std::optional<Voice> load_voice_shared(const std::string& path, std::string* error,
                                       std::vector<std::string>* notes) {
  static std::mutex m;
  static std::map<Key, Entry> loaded;
  const std::optional<Key> key = key_of(path);
  // What cannot be named for sure is read (and refused) as it is.
  if (!key) return load_voice(path, error, notes);
  const std::lock_guard<std::mutex> hold(m);
  auto it = loaded.find(*key);
  if (it == loaded.end()) {
    std::vector<std::string> said;
    std::optional<Voice> v = load_voice(path, error, &said);
    if (!v) {
      notes->insert(notes->end(), said.begin(), said.end());
      return std::nullopt;
    }
    it = loaded.emplace(*key, Entry{std::move(*v), std::move(said)}).first;
  }
  // Each voice is told what its file needed, as when it was read on its own.
  notes->insert(notes->end(), it->second.notes.begin(), it->second.notes.end());
  Voice v = it->second.voice;
  v.file = path;
  v.name = path.substr(path.find_last_of('/') + 1);
  return v;
}

}  // namespace render
