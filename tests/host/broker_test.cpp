// The interface broker: registration copies the table, lookups find entries by
// interface and name, withdrawal is per provider, bad registrations are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/host_app.h"

namespace {
// Two provider ids, so that a lookup or withdrawal that ignores the id shows up as a wrong answer.
constexpr uint32_t kProvider = 901;
constexpr uint32_t kOther = 902;

// Registers one attribute and two functions under the given interface name. A failed ASSERT here
// leaves this helper but not the test that called it.
void register_table(uint32_t provider, const char* name) {
  // Names and table live only for the call, as in a provider's attach.
  char names[3][32];
  std::strcpy(names[0], "Name");
  std::strcpy(names[1], "KEV_startup");
  std::strcpy(names[2], "KEV_shutdown");
  InterfaceEntry table[3] = {{kEntryAttribute, names[0], static_cast<uintptr_t>(-100), 7},
                             {kEntryFunction, names[1], 0x1111, 0},
                             {kEntryFunction, names[2], 0x2222, 0}};
  ASSERT_EQ(QOT_register_interface(provider, name, 3, table), 1);
  // Spoils the caller's memory after the call: a broker that had kept pointers would now compare
  // against x characters or read zeroed entries.
  std::memset(names, 'x', sizeof names);
  std::memset(table, 0, sizeof table);
}

struct Found {
  int32_t ok;
  uintptr_t token;
  uint32_t kind, subtype;
};
Found lookup(uint32_t provider, const char* iface, const char* entry) {
  // The outputs start at values no registered entry uses, so a failed lookup that writes to them
  // is noticed: the rows that expect no entry want 0, 99 and 99 back.
  Found f{0, 0, 99, 99};
  f.ok = QOT_find_interface_entry(provider, iface, entry, &f.token, &f.kind, &f.subtype);
  return f;
}

class Broker : public ::testing::Test {
 protected:
  // Registrations outlive a test, so both providers are withdrawn after each. The results are
  // ignored, as a test may have left nothing to withdraw.
  void TearDown() override {
    QOT_unregister_interface(kProvider, nullptr, 0, nullptr);
    QOT_unregister_interface(kOther, nullptr, 0, nullptr);
  }
};

TEST_F(Broker, LookupsReadTheCopyTakenDuringRegistration) {
  register_table(kProvider, "audio");
  struct Row {
    const char* iface;
    const char* entry;
    Found want;
  } rows[] = {
      {"audio", "Name", {1, static_cast<uintptr_t>(-100), kEntryAttribute, 7}},
      {"audio", "KEV_startup", {1, 0x1111, kEntryFunction, 0}},
      {"audio", "KEV_shutdown", {1, 0x2222, kEntryFunction, 0}},
      {"audio", "KEV_missing", {0, 0, 99, 99}},
      {"sample", "KEV_startup", {0, 0, 99, 99}},
  };
  for (const Row& r : rows) {
    const Found f = lookup(kProvider, r.iface, r.entry);
    EXPECT_EQ(f.ok, r.want.ok) << r.iface << "/" << r.entry;
    EXPECT_EQ(f.token, r.want.token) << r.entry;
    EXPECT_EQ(f.kind, r.want.kind) << r.entry;
    EXPECT_EQ(f.subtype, r.want.subtype) << r.entry;
  }
  // The same interface and entry names under another provider must not match.
  EXPECT_EQ(lookup(kOther, "audio", "KEV_startup").ok, 0);
  // A null name is answered with 0, here with every output pointer null as well.
  EXPECT_EQ(QOT_find_interface_entry(kProvider, nullptr, "KEV_startup", nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(QOT_find_interface_entry(kProvider, "audio", nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Broker, WithdrawalWithoutNameTakesEveryInterfaceOfThatProviderOnly) {
  register_table(kProvider, "audio");
  register_table(kProvider, "sample");
  register_table(kOther, "audio");
  EXPECT_EQ(QOT_unregister_interface(kProvider, nullptr, 0, nullptr), 1);
  EXPECT_EQ(lookup(kProvider, "audio", "KEV_startup").ok, 0);
  EXPECT_EQ(lookup(kProvider, "sample", "KEV_startup").ok, 0);
  EXPECT_EQ(lookup(kOther, "audio", "KEV_startup").ok, 1);
  // The second withdrawal finds nothing left and says so with 0.
  EXPECT_EQ(QOT_unregister_interface(kProvider, nullptr, 0, nullptr), 0);
}

TEST_F(Broker, RegisteringANameAgainReplacesTheTable) {
  register_table(kProvider, "audio");
  InterfaceEntry one[1] = {{kEntryFunction, "KEV_other", 0x3333, 0}};
  ASSERT_EQ(QOT_register_interface(kProvider, "audio", 1, one), 1);
  // The old entries must be gone: the new table replaces them and is not merged with them.
  EXPECT_EQ(lookup(kProvider, "audio", "KEV_startup").ok, 0);
  EXPECT_EQ(lookup(kProvider, "audio", "KEV_other").token, 0x3333u);
}

TEST_F(Broker, RefusesRegistrationsItCannotRead) {
  // One readable entry, so each row has a single fault. The count 0x7fffffff must be refused
  // before the table is walked, as only one entry exists.
  InterfaceEntry one[1] = {{kEntryFunction, "KEV_x", 1, 0}};
  struct Row {
    const char* name;
    int32_t count;
    const InterfaceEntry* table;
  } rows[] = {{nullptr, 1, one},
              {"audio", 0, one},
              {"audio", -5, one},
              {"audio", 1, nullptr},
              {"audio", 0x7fffffff, one}};
  for (const Row& r : rows) {
    EXPECT_EQ(QOT_register_interface(kProvider, r.name, r.count, r.table), 0) << r.count;
  }
  // A refused registration must leave no trace, not even the entry that could have been read.
  EXPECT_EQ(lookup(kProvider, "audio", "KEV_x").ok, 0);
}
}  // namespace
