// Calling convention and linkage of everything that crosses a library boundary:
// host functions, table entries, timer callbacks and the end-of-sample callback.
#pragma once

#if defined(_WIN32) && !defined(_WIN64)
#define KEV_CALL __stdcall
#else
#define KEV_CALL
#endif

#if defined(_WIN32)
#define KEV_EXPORT __declspec(dllexport)
#define KEV_IMPORT __declspec(dllimport)
#else
#define KEV_EXPORT __attribute__((visibility("default")))
#define KEV_IMPORT
#endif
