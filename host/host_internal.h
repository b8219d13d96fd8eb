// Pieces of the host stand-in that its own files share.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// --- error text (error_text.cpp) ---
void set_error_text(const std::string& text);

// --- broker (broker.cpp) ---
// Withdraws every interface `provider` registered (also used when it is unloaded).
void withdraw_all(uint32_t provider);

// --- providers (providers.cpp) ---
// Whether any provider library is loaded: one may still hold the output's objects.
bool any_provider_loaded();

// --- outputs (output_*.cpp) ---
// Frees the objects of outputs closed while a provider could still hold them; called
// once no provider is loaded any more.
void free_retired_outputs();

// --- platform loader (loader_win.cpp / loader_posix.cpp) ---
// Loads a library by path; null with `error` filled when that fails.
void* load_library(const char* path, std::string* error);
void free_library(void* library);

}  // namespace host
