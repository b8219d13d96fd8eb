// Provider libraries on Windows. A provider in another folder finds its own
// dependencies beside it only with the altered search path.
#include <windows.h>

#include <cstdio>

#include "host/host_internal.h"

void* host::load_library(const char* path, std::string* error) {
  HMODULE library = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr && error != nullptr) {
    char text[64];
    std::snprintf(text, sizeof text, "Windows error %lu", GetLastError());
    *error = text;
  }
  return reinterpret_cast<void*>(library);
}

void host::free_library(void* library) { FreeLibrary(reinterpret_cast<HMODULE>(library)); }

bool host::library_contains(void* library, const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &module))
    return false;
  return module == reinterpret_cast<HMODULE>(library);
}
