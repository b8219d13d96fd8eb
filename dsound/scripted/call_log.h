// One ordered log of everything the provider asked of the host and of DirectSound,
// kept as data so a test can compare it with a table of the expected order.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace scripted {

struct Call {
  std::string object;  // "host", "ds", "primary", "listener", "buffer1", "3d1", ...
  std::string method;
  std::vector<double> args;
  std::string text;  // a text argument, if any
  bool host_lock_held = false;
};

class CallLog {
 public:
  void add(Call c);
  std::vector<Call> calls() const;
  // The calls without the ones named (e.g. the host-lock and preference noise).
  std::vector<Call> calls_except(const std::vector<std::string>& methods) const;
  std::vector<Call> calls_to(const std::string& object) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

CallLog& call_log();

// How the DirectSound double learns whether the host lock is held at a call.
using LockProbe = bool (*)();
void set_lock_probe(LockProbe probe);
bool host_lock_held();

// "method(a, b, c)" for messages.
std::string describe(const Call& c);

}  // namespace scripted
