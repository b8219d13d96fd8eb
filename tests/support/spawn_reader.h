// Runs a shell command with its standard output on a pipe the caller reads: the
// recorders of the tests that play to a sound server of their own.
#pragma once

#include <spawn.h>
#include <unistd.h>

#include <string>

// Returns the command's process id and its output's end of the pipe in `fd`, or -1.
inline pid_t spawn_reader(const std::string& command, int* fd) {
  int p[2];
  if (pipe(p) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, p[1], 1);
  posix_spawn_file_actions_addclose(&actions, p[0]);
  posix_spawn_file_actions_addclose(&actions, p[1]);
  const std::string line = "exec " + command;
  const char* args[] = {"sh", "-c", line.c_str(), nullptr};
  pid_t pid = -1;
  const int failed =
      posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(args), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(p[1]);
  if (failed != 0) {
    close(p[0]);
    return -1;
  }
  *fd = p[0];
  return pid;
}
