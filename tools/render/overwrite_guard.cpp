// Outputs that would destroy what the render reads, or each other, are refused before
// anything is written: the same file is the same device and inode (links included),
// or for files not made yet the same path.
#include <sys/stat.h>

#include <filesystem>

#include "tools/render/scene.h"

namespace render {
namespace {
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::error_code e1, e2;
  const auto ca = std::filesystem::weakly_canonical(a, e1);
  const auto cb = std::filesystem::weakly_canonical(b, e2);
  return !e1 && !e2 && ca == cb;
}
}  // namespace

bool check_outputs(const std::string& wav, const std::string& png,
                   const std::vector<std::string>& inputs, std::string* error) {
  const bool wav_is_file = wav != "-";
  if (wav_is_file && same_file(wav, png)) {
    *error = "-o " + wav + ": the WAV and the PNG would be the same file (" + png +
             "); give a name ending in .wav, or --png elsewhere";
    return false;
  }
  for (const std::string& in : inputs) {
    if (wav_is_file && same_file(wav, in)) {
      *error = "-o " + wav + ": that is an input (" + in + "); it would be overwritten";
      return false;
    }
    if (same_file(png, in)) {
      *error = "the plot " + png + " would overwrite an input (" + in + ")";
      return false;
    }
  }
  return true;
}

}  // namespace render
