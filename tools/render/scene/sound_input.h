// Sound files as voices, read whole or through the cache that lets the voices of one
// file share its samples.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/render/scene/scene.h"

namespace render {

// --- sound_input.cpp ---
// Reads a mono sound file (any type libsndfile reads) as a voice: 8- or 16-bit PCM
// as it is, other encodings converted to 16-bit and rates the stream cannot keep up
// with resampled (with a note in `notes`), multichannel refused.
std::optional<Voice> load_voice(const std::string& path, std::string* error,
                                std::vector<std::string>* notes);
// The same for a file's bytes held in memory; `name` stands for the file in messages.
std::optional<Voice> load_voice_bytes(const void* bytes, size_t size, const std::string& name,
                                      std::string* error, std::vector<std::string>* notes);
inline constexpr uint32_t kMaxInputRate = 96000;
// A file there is to read: false with `error` saying why not in the tool's words
// ("x: No such file or directory", "x: is a directory", "x: the file is empty").
bool readable_file(const std::string& path, std::string* error);

// --- sample_cache.cpp ---
// load_voice through a cache: voices naming one file (the same file, unchanged) share
// its samples, read once.
std::optional<Voice> load_voice_shared(const std::string& path, std::string* error,
                                       std::vector<std::string>* notes);

}  // namespace render
