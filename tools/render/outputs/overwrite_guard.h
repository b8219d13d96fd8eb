// Outputs that would destroy what the render reads, or each other, are refused before
// anything is written.
#pragma once

#include <string>
#include <vector>

namespace render {

// An output of a render, and how a message names it ("-o x.wav", "--png x.png").
struct NamedOutput {
  std::string path;  // "-": standard output; empty: not written
  std::string named;
};
// Refuses outputs that would replace an input or each other ("-": standard output).
// The sound file comes first.
bool check_outputs(const std::vector<NamedOutput>& outputs, const std::vector<std::string>& inputs,
                   std::string* error);
// Two names of one file: the same device and inode (links included), or for files not
// made yet the same path; "-" is standard output. Two names of one pipe or terminal are
// not: writing them destroys nothing.
bool same_file(const std::string& a, const std::string& b);
// The outputs that exist as files go to `replaced`, or with `no_clobber` are an error.
bool check_clobber(const std::vector<std::string>& outputs, bool no_clobber,
                   std::vector<std::string>* replaced, std::string* error);

}  // namespace render
