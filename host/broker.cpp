// The interface broker: providers register named tables of entries, applications
// look entries up by interface and entry name.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_app.h"
#include "host/host_internal.h"

namespace {
// A registered table is copied, names included: the provider's table lives only
// for the call.
struct Entry {
  uint32_t kind;
  std::string name;
  uintptr_t token;
  uint32_t subtype;
};
struct Interface {
  uint32_t provider;
  std::string name;
  std::vector<Entry> entries;
};

// Bounds that no real table comes near, so a wild count is refused, not read.
constexpr int32_t kMaxEntries = 4096;
constexpr size_t kMaxName = 256;

std::mutex g_broker_mutex;
std::vector<Interface> g_interfaces;

std::string bounded(const char* text) { return std::string(text, strnlen(text, kMaxName)); }
}  // namespace

int32_t KEV_CALL QOT_register_interface(uint32_t provider, const char* name, int32_t count,
                                        const InterfaceEntry* table) {
  if (name == nullptr || table == nullptr || count <= 0 || count > kMaxEntries) {
    host::set_error_text("Interface registration refused: no name or no entries");
    return 0;
  }
  Interface copy{provider, bounded(name), {}};
  copy.entries.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const InterfaceEntry& e = table[i];
    copy.entries.push_back(
        Entry{e.kind, e.name != nullptr ? bounded(e.name) : std::string(), e.token, e.subtype});
  }
  const std::lock_guard<std::mutex> hold(g_broker_mutex);
  // Registering a name again replaces the earlier table of that provider.
  for (Interface& i : g_interfaces) {
    if (i.provider == provider && i.name == copy.name) {
      i = std::move(copy);
      return 1;
    }
  }
  g_interfaces.push_back(std::move(copy));
  return 1;
}

// A null name withdraws every interface of the provider, a name only that one.
int32_t KEV_CALL QOT_unregister_interface(uint32_t provider, const char* name, int32_t,
                                          const InterfaceEntry*) {
  const std::string wanted = name != nullptr ? bounded(name) : std::string();
  const std::lock_guard<std::mutex> hold(g_broker_mutex);
  const size_t before = g_interfaces.size();
  std::erase_if(g_interfaces, [&](const Interface& i) {
    return i.provider == provider && (name == nullptr || i.name == wanted);
  });
  return g_interfaces.size() != before ? 1 : 0;
}

void host::withdraw_all(uint32_t provider) {
  QOT_unregister_interface(provider, nullptr, 0, nullptr);
}

int32_t KEV_CALL QOT_find_interface_entry(uint32_t provider, const char* interface_name,
                                          const char* entry, uintptr_t* token, uint32_t* kind,
                                          uint32_t* subtype) {
  if (interface_name == nullptr || entry == nullptr) return 0;
  const std::string iface = bounded(interface_name);
  const std::string wanted = bounded(entry);
  const std::lock_guard<std::mutex> hold(g_broker_mutex);
  for (const Interface& i : g_interfaces) {
    if (i.provider != provider || i.name != iface) continue;
    for (const Entry& e : i.entries) {
      if (e.name != wanted) continue;
      if (token != nullptr) *token = e.token;
      if (kind != nullptr) *kind = e.kind;
      if (subtype != nullptr) *subtype = e.subtype;
      return 1;
    }
  }
  return 0;
}
