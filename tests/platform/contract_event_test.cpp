// What platform.h promises of events, checked on both backends.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

using platform::Handle;

// A name that no other test process uses at the same time.
std::string UniqueName(const char* what) {
  static int counter = 0;
  return std::string("kavo_contract_") + what + "_" + std::to_string(platform::monotonic_ms()) + "_" +
         std::to_string(++counter);
}

TEST(EventContract, AManualResetEventStaysSignalledUntilReset) {
  for (const bool named : {false, true}) {
    std::string name = UniqueName("manual");
    Handle event = platform::create_event(true, false, named ? name.c_str() : nullptr);
    ASSERT_NE(event, nullptr) << named;
    EXPECT_FALSE(platform::wait_event(event, 0)) << "made signalled, named " << named;
    ASSERT_TRUE(platform::set_event(event));
    EXPECT_TRUE(platform::wait_event(event, 0));
    EXPECT_TRUE(platform::wait_event(event, 0)) << "a wait took the signal, named " << named;
    ASSERT_TRUE(platform::reset_event(event));
    EXPECT_FALSE(platform::wait_event(event, 20));
    platform::close_handle(event);
  }
}

TEST(EventContract, AnAutoResetEventIsTakenByOneWait) {
  for (const bool named : {false, true}) {
    std::string name = UniqueName("auto");
    Handle event = platform::create_event(false, true, named ? name.c_str() : nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(platform::wait_event(event, 0)) << named;
    EXPECT_FALSE(platform::wait_event(event, 20)) << named;
    platform::close_handle(event);
  }
}

// Creating a name that exists opens it, and says so; opening a name that
// does not exist gives nothing.
TEST(EventContract, ANameNamesOneEvent) {
  std::string name = UniqueName("shared");
  platform::set_last_error(0);
  EXPECT_EQ(platform::open_event(name.c_str()), nullptr);
  Handle first = platform::create_event(true, false, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_NE(platform::last_error(), platform::kErrorAlreadyExists);
  Handle second = platform::create_event(true, false, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(platform::last_error(), platform::kErrorAlreadyExists);
  Handle opened = platform::open_event(name.c_str());
  ASSERT_NE(opened, nullptr);
  ASSERT_TRUE(platform::set_event(opened));
  EXPECT_TRUE(platform::wait_event(first, 0));
  EXPECT_TRUE(platform::wait_event(second, 0));
  ASSERT_TRUE(platform::reset_event(second));
  EXPECT_FALSE(platform::wait_event(first, 0));
  for (Handle h : {first, second, opened}) EXPECT_TRUE(platform::close_handle(h));
}

TEST(EventContract, AWaitEndsWhenAnotherThreadSetsTheEvent) {
  Handle event = platform::create_event(true, false, nullptr);
  ASSERT_NE(event, nullptr);
  Handle copy = nullptr;
  ASSERT_TRUE(platform::duplicate_handle(event, &copy, false));
  std::thread setter([&] {
    platform::sleep_ms(50);
    platform::set_event(event);
  });
  EXPECT_TRUE(platform::wait_event(copy, platform::kWaitForever));
  setter.join();
  ASSERT_TRUE(platform::close_handle(event));
  EXPECT_TRUE(platform::wait_event(copy, 0)) << "the state outlives the first handle";
  ASSERT_TRUE(platform::close_handle(copy));
}

TEST(EventContract, AnInjectedFailureGivesNoEvent) {
  platform::fail_call_for_tests(platform::Fault::EventCreate, 1);
  EXPECT_EQ(platform::create_event(true, false, nullptr), nullptr);
  EXPECT_EQ(platform::last_error(), platform::kErrorNotEnoughMemory);
}

}  // namespace
