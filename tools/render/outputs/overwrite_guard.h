// Outputs that would destroy what the render reads, or each other, are refused before
// anything is written.
#pragma once

#include <string>
#include <vector>

namespace render {

// Refuses outputs that would replace an input or each other ("-": standard output).
bool check_outputs(const std::string& wav, const std::string& png,
                   const std::vector<std::string>& inputs, std::string* error);
// The outputs that exist as files go to `replaced`, or with `no_clobber` are an error.
bool check_clobber(const std::vector<std::string>& outputs, bool no_clobber,
                   std::vector<std::string>* replaced, std::string* error);

}  // namespace render
