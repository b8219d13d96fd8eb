// Pieces of the host stand-in that its own files share.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// --- error text (error_text.cpp) ---
void set_error_text(const std::string& text);

// --- digital output (digital.cpp) ---
// Closes the output; the next use opens it again under the preferences then in force.
void output_close_until_used();

// --- broker (broker.cpp) ---
// Withdraws every interface `provider` registered (also used when it is unloaded).
void withdraw_all(uint32_t provider);

// --- timers (timers.cpp) ---
// Stops and releases every timer whose callback lies in `library` (waiting for a
// callback of it that is running, as a stop does); done before the library is freed.
void release_timers_of_library(void* library);

// --- platform loader (loader_win.cpp / loader_posix.cpp) ---
// Loads a library by path; null with `error` filled when that fails.
void* load_library(const char* path, std::string* error);
void free_library(void* library);
// Whether `address` lies in the code of the loaded `library`.
bool library_contains(void* library, const void* address);

}  // namespace host
