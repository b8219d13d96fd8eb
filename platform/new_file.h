// Creating a file that must not exist yet, in one step, so that two processes that
// want the same name never both get it.
#pragma once

#include <cstdio>

// The new file open for binary writing, or null with errno set (EEXIST when the name
// is taken).
std::FILE* create_new_file(const char* path);
