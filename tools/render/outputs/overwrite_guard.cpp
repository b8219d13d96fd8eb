// Outputs that would destroy what the render reads, or each other, are refused before
// anything is written: the same file is the same device and inode (links included),
// or for files not made yet the same path. Standard output is what it was opened on
// (`1<>input.wav` is that input). Outputs that exist are named when replaced, or kept
// with --no-clobber.
#include "tools/render/outputs/overwrite_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace render {
namespace {
// The file behind a path, "-" being standard output; only files count: two names of
// one pipe or terminal destroy nothing.
bool file_of(const std::string& path, struct stat* st) {
  const int got = path == "-" ? fstat(STDOUT_FILENO, st) : stat(path.c_str(), st);
  return got == 0 && S_ISREG(st->st_mode);
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  struct stat sa {
  }, sb{};
  const bool fa = file_of(a, &sa), fb = file_of(b, &sb);
  if (fa && fb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (a == "-" || b == "-") return false;
  std::error_code e1, e2;
  const auto ca = std::filesystem::weakly_canonical(a, e1);
  const auto cb = std::filesystem::weakly_canonical(b, e2);
  return !e1 && !e2 && ca == cb;
}

bool check_outputs(const std::vector<NamedOutput>& outputs, const std::vector<std::string>& inputs,
                   std::string* error) {
  for (size_t i = 0; i < outputs.size(); ++i)
    for (size_t k = i + 1; k < outputs.size(); ++k) {
      const NamedOutput &a = outputs[i], &b = outputs[k];
      if (a.path == "-" && b.path == "-") {
        *error = a.named + " and " + b.named + " would both write to standard output";
        return false;
      }
      if (!same_file(a.path, b.path)) continue;
      // The plot beside the sound file, named after it, is the sound file itself.
      *error = i == 0 && b.named.rfind("the plot", 0) == 0
                   ? a.named + ": the sound file and the PNG would be the same file (" + b.path +
                         "); give a name ending in .wav, or --png elsewhere"
                   : a.named + " and " + b.named + " name the same file: give each its own";
      return false;
    }
  for (const NamedOutput& o : outputs)
    for (const std::string& in : inputs) {
      if (!same_file(o.path, in)) continue;
      *error = &o == &outputs.front()
                   ? o.named + ": that is an input (" + in + "); it would be overwritten"
                   : o.named + " would overwrite an input (" + in + ")";
      return false;
    }
  return true;
}

bool check_clobber(const std::vector<std::string>& outputs, bool no_clobber,
                   std::vector<std::string>* replaced, std::string* error) {
  for (const std::string& out : outputs) {
    struct stat st {};
    if (out.empty() || out == "-" || !file_of(out, &st)) continue;
    if (no_clobber) {
      *error = out + " exists; --no-clobber keeps it (remove it, or name another output)";
      return false;
    }
    replaced->push_back(out);
  }
  return true;
}

}  // namespace render
