/*
 * Gathers calls into one shared list behind a mutex and gives readers copies, so a reader keeps a
 * stable snapshot while other threads add. The filters work on such a copy and keep the logged
 * order. A replaceable probe function supplies the lock state stored with a call.
 */
#include "dsound/scripted/call_log.h"

#include <algorithm>
#include <atomic>
#include <sstream>

namespace scripted {

void CallLog::add(Call c) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back(std::move(c));
}

std::vector<Call> CallLog::calls() const {
  std::lock_guard<std::mutex> g(mutex_);
  return calls_;
}

std::vector<Call> CallLog::calls_except(const std::vector<std::string>& methods) const {
  std::vector<Call> out;
  for (auto& c : calls())
    if (std::find(methods.begin(), methods.end(), c.method) == methods.end()) out.push_back(c);
  return out;
}

std::vector<Call> CallLog::calls_to(const std::string& object) const {
  std::vector<Call> out;
  for (auto& c : calls())
    if (c.object == object) out.push_back(c);
  return out;
}

void CallLog::clear() {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.clear();
}

CallLog& call_log() {
  static CallLog log;
  return log;
}

namespace {
std::atomic<LockProbe> g_probe{nullptr};
}

void set_lock_probe(LockProbe probe) { g_probe.store(probe); }

bool host_lock_held() {
  // Loaded once, so the pointer tested is the pointer called; with no probe set the answer is
  // false.
  LockProbe p = g_probe.load();
  return p != nullptr && p();
}

std::string describe(const Call& c) {
  std::ostringstream s;
  s << c.object << "." << c.method << "(";
  // Arguments 0, 512 and 0 to buffer1's Lock give "buffer1.Lock(0, 512, 0)".
  for (size_t i = 0; i < c.args.size(); ++i) s << (i ? ", " : "") << c.args[i];
  if (!c.text.empty()) s << (c.args.empty() ? "" : ", ") << '"' << c.text << '"';
  s << ")" << (c.host_lock_held ? " [locked]" : "");
  return s.str();
}

}  // namespace scripted
