#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "prepare/adapter_probe.h"
#include "tests/prepare/adapter_fixture.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/work_folder.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

using platform::kRegDword;
using platform::kRegExpandSz;
using platform::kRegMultiSz;
using platform::kRegSz;

const std::string kClassPath = kAdapterClassKey;

struct Value {
  std::string name;
  uint32_t type;
  std::string data;
};

struct Subkey {
  std::string name;
  std::vector<Value> values;
};

// A complete entry: the probe needs both values, so the cases below that leave one out or change
// its type write the subkey by hand.
Subkey Adapter(const std::string& name, const std::string& component_id) {
  return {name, {{"ComponentId", kRegSz, Sz(component_id)},
                 {"NetCfgInstanceId", kRegSz, Sz("{D1A1B2C3-0000-4000-8000-000000000001}")}}};
}

struct Probe {
  int result;
  std::string printed;
};

Probe RunProbe() {
  // A count taken before and after, not a comparison with zero, so that a key held elsewhere in
  // the process does not matter.
  uint32_t keys_before = platform::open_registry_key_count();
  CaptureStdout();
  int result = FindTapAdapter();
  std::string printed = CapturedStdout();
  EXPECT_EQ(platform::open_registry_key_count(), keys_before) << "every key is closed";
  return {result, printed};
}

TEST(AdapterProbe, WalksTheClassKeyByItsRules) {
  const std::string long_name(200, 'a');  // too long to follow the class path in 256 bytes
  // Several cases depend on the walk reaching the subkeys in the order written here. "properties"
  // has to come before "tap", for example, or the adapter would be found before the walk ends.
  struct Case {
    const char* what;
    std::vector<Subkey> subkeys;
    int result;
    std::string printed;
  } cases[] = {
      {"a tap0901 adapter after another adapter, read without a message",
       {Adapter("0000", "ndis_x"), Adapter("0001", "tap0901")}, 1, ""},
      {"no NetCfgInstanceId: it does not count, the walk goes on",
       {{"0000", {{"ComponentId", kRegSz, Sz("tap0901")}}}, Adapter("0001", "ndis_x")}, 0, ""},
      {"no NetCfgInstanceId, then a real adapter",
       {{"0000", {{"ComponentId", kRegSz, Sz("tap0901")}}}, Adapter("0001", "tap0901")}, 1, ""},
      {"TAP0901 is not tap0901", {Adapter("0000", "TAP0901")}, 0, ""},
      {"tap09011 is not tap0901", {Adapter("0000", "tap09011")}, 0, ""},
      {"properties listed first ends the walk",
       {{"properties", {}}, Adapter("tap", "tap0901")}, 0, "Find to end\n"},
      {"Properties is examined like any other subkey",
       {{"Properties", {}}, Adapter("tap", "tap0901")}, 1, "Error opening registry key \n"},
      {"no ComponentId: a message, and the walk goes on",
       {{"0000", {}}, Adapter("0001", "tap0901")}, 1, "Error opening registry key \n"},
      {"a ComponentId that is no REG_SZ",
       {{"0000", {{"ComponentId", kRegExpandSz, Sz("tap0901")},
                  {"NetCfgInstanceId", kRegSz, Sz("x")}}},
        {"0001", {{"ComponentId", kRegMultiSz, Sz("tap0901") + '\0'},
                  {"NetCfgInstanceId", kRegSz, Sz("x")}}}},
       0, "Error opening registry key \nError opening registry key \n"},
      {"a ComponentId longer than 256 bytes",
       {{"0000", {{"ComponentId", kRegSz, Sz(std::string(300, 't'))},
                  {"NetCfgInstanceId", kRegSz, Sz("x")}}}},
       0, "Error opening registry key \n"},
      {"a NetCfgInstanceId that is no REG_SZ or too long is silent",
       {{"0000", {{"ComponentId", kRegSz, Sz("tap0901")}, {"NetCfgInstanceId", kRegDword, std::string("\1\0\0\0", 4)}}},
        {"0001", {{"ComponentId", kRegSz, Sz("tap0901")},
                  {"NetCfgInstanceId", kRegSz, Sz(std::string(300, 'n'))}}}},
       0, ""},
      {"the text of ComponentId ends at its first zero byte",
       {{"0000", {{"ComponentId", kRegSz, std::string("tap0901\0junk", 12)},
                  {"NetCfgInstanceId", kRegSz, Sz("x")}}}},
       1, ""},
      {"a ComponentId stored without its terminator",
       {{"0000", {{"ComponentId", kRegSz, "tap0901"}, {"NetCfgInstanceId", kRegSz, Sz("x")}}}}, 1, ""},
      {"a subkey name too long for the path is passed over",
       {Adapter(long_name, "tap0901"), Adapter("b0001", "tap0901")}, 1,
       "Error opening registry key: " + kClassPath + "\\" + long_name + "\n"},
      {"an empty class key", {{"", {}}}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each case, so that its destructor clears the entries before the next case
    // adds its own.
    AdapterFixture fixture;
    // GTEST_SKIP returns from the whole test, so the remaining cases are skipped too.
    if (!fixture.unusable.empty()) GTEST_SKIP() << fixture.unusable;
    for (const Subkey& s : c.subkeys) {
      // Needed even though SetValue creates subkeys: some cases have a subkey without values, and
      // the empty name stands for a class key with nothing below it.
      fixture.AddSubkey(s.name);
      for (const Value& v : s.values) fixture.SetValue(s.name, v.name, v.type, v.data);
    }
    Probe probe = RunProbe();
    EXPECT_EQ(probe.result, c.result);
    EXPECT_EQ(probe.printed, ConsoleText(c.printed));
  }
}

// The fixture adds nothing, so the class key itself is absent. That prints a message, while the
// existing but empty class key in the table above gives zero silently.
TEST(AdapterProbe, NoClassKeyGivesZeroAndNamesTheKey) {
  AdapterFixture fixture;
  if (!fixture.unusable.empty()) GTEST_SKIP() << fixture.unusable;
  Probe probe = RunProbe();
  EXPECT_EQ(probe.result, 0);
  EXPECT_EQ(probe.printed, ConsoleText("Error opening registry key: " + kClassPath + "\n"));
}

TEST(AdapterProbe, AClassKeyDeletedDuringTheWalkEndsItWithOneMessage) {
  AdapterFixture fixture;
  if (!fixture.unusable.empty()) GTEST_SKIP() << fixture.unusable;
  fixture.AddSubkey("0000");
  fixture.AddSubkey("0001");
  platform::RegistryKey key = nullptr;
  ASSERT_EQ(platform::registry_open_key(platform::kLocalMachine, kAdapterClassKey, &key),
            platform::kErrorSuccess);
  fixture.RemoveClassKey();
  CaptureStdout();
  bool found = WalkAdapterKeys(key);
  std::string printed = CapturedStdout();
  platform::registry_close_key(key);
  EXPECT_FALSE(found);
  EXPECT_EQ(printed, "Error enumerating registry subkeys of key: " + kClassPath);
}

#if !defined(_WIN32)
// The Linux mapping: the class key holds one tap0901 adapter entry while the
// tun driver's node is a character device.
class TunMapping : public testing::Test {
 protected:
  void TearDown() override { platform::set_tun_device_for_tests(nullptr); }
  WorkFolder work;
};

TEST_F(TunMapping, ACharacterDeviceIsAnInstalledAdapter) {
  // A character device found on any Linux machine, so the test needs neither the tun driver nor
  // special rights.
  platform::set_tun_device_for_tests("/dev/null");
  Probe probe = RunProbe();
  EXPECT_EQ(probe.result, 1);
  EXPECT_EQ(probe.printed, "");
}

TEST_F(TunMapping, WithoutTheDeviceTheClassKeyIsEmpty) {
  work.Write("not_a_device", "x");
  const std::string regular_file = (work.root / "not_a_device").string();
  const std::string missing = (work.root / "missing").string();
  // One path exists but is no character device, the other does not exist. Both must print nothing,
  // which shows that the class key still opens and is merely empty.
  for (const std::string& device : {regular_file, missing}) {
    platform::set_tun_device_for_tests(device.c_str());
    Probe probe = RunProbe();
    EXPECT_EQ(probe.result, 0) << device;
    EXPECT_EQ(probe.printed, "") << device;
  }
}

TEST_F(TunMapping, AnswersForThisMachinesTunDriver) {
  struct stat st;
  // The expected answer is worked out from the machine itself, so the test holds with or without
  // the tun driver.
  int installed = stat("/dev/net/tun", &st) == 0 && S_ISCHR(st.st_mode) ? 1 : 0;
  Probe probe = RunProbe();
  EXPECT_EQ(probe.result, installed);
  EXPECT_EQ(probe.printed, "");
}

TEST_F(TunMapping, TheAdapterEntryReadsAsOnWindows) {
  platform::set_tun_device_for_tests("/dev/null");
  platform::RegistryKey key = nullptr;
  std::string path = kClassPath + "\\0000";
  // The cast to unsigned char matters: tolower is undefined for negative char values.
  for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_EQ(platform::registry_open_key(platform::kLocalMachine, path.c_str(), &key),
            platform::kErrorSuccess)
      << "key paths are compared without regard to case";
  char data[256];
  uint32_t type = 0, size = sizeof data;
  ASSERT_EQ(platform::registry_query_value(key, "componentid", &type, data, &size), platform::kErrorSuccess);
  EXPECT_EQ(type, kRegSz);
  // `size` went in as the buffer's capacity and came back as the stored length, terminator
  // included: 7 characters and a zero byte make 8.
  EXPECT_EQ(std::string(data, size), Sz("tap0901"));
  // Too small on purpose. The query must fail and put the needed length, 4, into `size`, so that a
  // caller can retry with a larger buffer.
  size = 3;
  EXPECT_EQ(platform::registry_query_value(key, "NetCfgInstanceId", &type, data, &size),
            platform::kErrorMoreData);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(platform::registry_query_value(key, "Other", &type, data, &size), platform::kErrorFileNotFound);
  EXPECT_EQ(platform::registry_close_key(key), platform::kErrorSuccess);
  // A path the mapping does not know is reported as missing, not served as an empty key.
  EXPECT_EQ(platform::registry_open_key(platform::kLocalMachine, "SYSTEM", &key), platform::kErrorFileNotFound);
}
#endif

}  // namespace
