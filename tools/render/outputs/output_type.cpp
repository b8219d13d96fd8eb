// The types of file the render writes: named by --type or by the output's extension,
// each with the sample formats it holds.
#include <sndfile.h>

#include <algorithm>
#include <cctype>

#include "tools/render/outputs/sound_output.h"

namespace render {
namespace {
struct TypeName {
  const char* name;
  OutputType type;
};
constexpr TypeName kTypes[] = {{"wav", OutputType::wav},   {"rf64", OutputType::rf64},
                               {"w64", OutputType::w64},   {"flac", OutputType::flac},
                               {"aiff", OutputType::aiff}, {"caf", OutputType::caf}};
// Extensions that are not a type's own name.
constexpr TypeName kAliases[] = {
    {"wave", OutputType::wav}, {"aif", OutputType::aiff}, {"aifc", OutputType::aiff}};

std::string known_types() {
  std::string list;
  for (const TypeName& t : kTypes) list += (list.empty() ? "" : ", ") + std::string(t.name);
  return list;
}

std::optional<OutputType> named(const std::string& text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const TypeName& t : kTypes)
    if (lower == t.name) return t.type;
  for (const TypeName& t : kAliases)
    if (lower == t.name) return t.type;
  return std::nullopt;
}
}  // namespace

const char* output_type_name(OutputType t) {
  for (const TypeName& n : kTypes)
    if (n.type == t) return n.name;
  return "wav";
}

std::optional<OutputType> output_type(const std::string& path, const std::string& type,
                                      std::string* error) {
  if (!type.empty()) {
    if (const auto t = named(type)) return t;
    *error = "--type: \"" + type + "\" is not one of " + known_types();
    return std::nullopt;
  }
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (path == "-" || dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == slash + 1)
    return OutputType::wav;
  const std::string ext = path.substr(dot + 1);
  if (const auto t = named(ext)) return t;
  *error = "-o " + path + ": ." + ext + " is not a type the tool writes (" + known_types() +
           "); name the file so, or give --type";
  return std::nullopt;
}

bool plain_wav(uint32_t channels, SampleFormat f, uint64_t frames) {
  constexpr uint64_t kRiffRoom = 0xffffffffull - 36;  // the RIFF length counts from WAVE on
  return channels <= 2 && f != SampleFormat::float32 && frames > 0 &&
         frames <= kRiffRoom / channels / sample_bytes(f);
}

int output_format_code(OutputType t, SampleFormat f, uint32_t channels, uint64_t frames) {
  const int sub = f == SampleFormat::pcm24     ? SF_FORMAT_PCM_24
                  : f == SampleFormat::float32 ? SF_FORMAT_FLOAT
                                               : SF_FORMAT_PCM_16;
  switch (t) {
    case OutputType::w64: return SF_FORMAT_W64 | sub;
    case OutputType::flac: return SF_FORMAT_FLAC | sub;
    case OutputType::aiff: return SF_FORMAT_AIFF | sub;
    case OutputType::caf: return SF_FORMAT_CAF | sub;
    case OutputType::rf64: return SF_FORMAT_RF64 | sub;
    default:
      // A WAV: plain when it can be, else RF64 kept a WAV (extensible) below 4 GB.
      return (plain_wav(channels, f, frames) ? SF_FORMAT_WAV : SF_FORMAT_RF64) | sub;
  }
}

bool output_holds(OutputType t, SampleFormat f, std::string* error) {
  if (t == OutputType::flac && f == SampleFormat::float32) {
    *error = "--format float: a FLAC file holds 16- or 24-bit samples (pcm16 or pcm24)";
    return false;
  }
  return true;
}

}  // namespace render
