// What a render is made of, for --version, the summaries and the PNG.
#pragma once

#include <string>

#include "tools/render/outputs/summary.h"

namespace render {

struct SessionRecord;

Versions versions(const std::string& provider_path);
Versions versions(const SessionRecord& rendered);  // what the session's host and provider said

// --- provider_path.cpp (part of the tool itself: the install rules set where) ---
std::string find_provider();

}  // namespace render
