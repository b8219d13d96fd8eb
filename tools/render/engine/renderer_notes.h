// The renderer reports on stderr; some of its notes are passed on only once the tool
// knows they still hold.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace render {

// Holds back what the renderer prints on stderr while a call runs; `keep` decides
// which lines are passed on afterwards.
class HeldNotes {
 public:
  HeldNotes();
  ~HeldNotes();
  std::vector<std::string> release();  // the lines printed meanwhile
  HeldNotes(const HeldNotes&) = delete;
  HeldNotes& operator=(const HeldNotes&) = delete;

 private:
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

}  // namespace render
