// What --version, the summaries and the PNG say about the parts of a render.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace render {

struct SessionRecord;

struct Versions {
  std::string tool, provider, openal;
  std::vector<std::string> openal_config;  // configuration files that change the render
};

Versions versions(const std::string& provider_path);
Versions versions(const SessionRecord& rendered);  // what the session's host and provider said
std::string versions_line(const Versions& v);

// --- provider_path.cpp (part of the tool itself: the install rules set where) ---
std::string find_provider();

}  // namespace render
