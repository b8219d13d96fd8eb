// Groups a call log into host-lock brackets, so a test can say which calls share one.
#pragma once

#include <string>
#include <vector>

#include "dsound/scripted/call_log.h"

namespace scripted {

// "object.method" of every call between each NUV_lock and its NUV_unlock (brackets that
// hold no call are kept as empty groups). Host calls outside any bracket are dropped;
// a DirectSound call outside any bracket gets a group of its own, marked, so it can
// never go unseen.
inline std::vector<std::vector<std::string>> brackets(const std::vector<Call>& log) {
  std::vector<std::vector<std::string>> out;
  bool inside = false;
  for (const Call& c : log) {
    if (c.method == "NUV_lock") {
      out.emplace_back();
      inside = true;
    } else if (c.method == "NUV_unlock") {
      inside = false;
    } else if (inside && c.method != "NUV_get_preference") {
      out.back().push_back(c.object + "." + c.method);
    } else if (!inside && c.object != "host") {
      out.push_back({"outside a bracket: " + c.object + "." + c.method});
    }
  }
  return out;
}

}  // namespace scripted
