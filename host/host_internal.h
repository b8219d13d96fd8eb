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

// --- platform loader (loader_win.cpp / loader_posix.cpp) ---
// Loads a library by path; null with `error` filled when that fails.
void* load_library(const char* path, std::string* error);
void free_library(void* library);

}  // namespace host
