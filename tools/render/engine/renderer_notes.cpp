// The renderer reports on stderr. Some of its notes are passed on only once the tool
// knows they still hold, so stderr is sent to a temporary file meanwhile.
#include "tools/render/engine/renderer_notes.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace render {

HeldNotes::HeldNotes() {
  std::fflush(stderr);
  file_ = std::tmpfile();
  if (file_ == nullptr) return;
  saved_ = dup(STDERR_FILENO);
  if (saved_ < 0 || dup2(fileno(file_), STDERR_FILENO) < 0) {
    if (saved_ >= 0) close(saved_);
    saved_ = -1;
  }
}

std::vector<std::string> HeldNotes::release() {
  std::vector<std::string> lines;
  if (saved_ < 0) return lines;
  std::fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  saved_ = -1;
  std::rewind(file_);
  char line[1024];
  while (std::fgets(line, sizeof line, file_) != nullptr) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    lines.push_back(s);
  }
  return lines;
}

HeldNotes::~HeldNotes() {
  for (const std::string& l : release()) std::fprintf(stderr, "%s\n", l.c_str());
  if (file_ != nullptr) std::fclose(file_);
}

}  // namespace render
