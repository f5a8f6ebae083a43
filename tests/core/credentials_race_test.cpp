// The stored credentials are written by a dial-up on the host's thread and
// copied by a run's monitor when the engine asks: a copy is always one
// dial-up's name with the same dial-up's password. Run under
// ThreadSanitizer, this is the race test of the credential store.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/records.h"

namespace {

TEST(Credentials, ACopyIsNeverHalfOfOneStoreAndHalfOfAnother) {
  // Each store is one letter throughout, both texts 40 long.
  const std::string a(40, 'a'), b(40, 'b');
  constexpr int kRounds = 200000;
  std::atomic<bool> copying{false};
  std::atomic<bool> storing{true};
  std::atomic<int> torn{0};
  std::string first_torn;
  StoreCredentials(a.c_str(), a.c_str());
  std::thread copier([&] {
    copying.store(true);
    while (storing.load()) {
      char user_name[sizeof Session::auth_username];
      char password[sizeof Session::auth_password];
      CopyCredentials(user_name, password);
      std::string u(user_name), p(password);
      bool whole = (u == a && p == a) || (u == b && p == b);
      if (!whole && torn.fetch_add(1) == 0) first_torn = u + " / " + p;
    }
  });
  while (!copying.load()) {
  }
  for (int i = 0; i < kRounds; ++i) {
    const std::string& next = i % 2 == 0 ? b : a;
    StoreCredentials(next.c_str(), next.c_str());
  }
  storing.store(false);
  copier.join();
  EXPECT_EQ(torn.load(), 0) << first_torn;
  WipeCredentials();
}

}  // namespace
