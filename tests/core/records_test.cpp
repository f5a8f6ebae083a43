/*
 * Fills the global session and settings records with leftovers, calls ResetRecords once, and
 * checks that the host's context and callback are stored while the checked leftovers are gone.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/records.h"

namespace {

int KAVO_STDCALL IgnoreEvent(void*, int, void*) { return 0; }

TEST(ResetRecords, ResetsTheRecordsAndWipesTheCredentials) {
  std::strcpy(session.auth_username, "alice");
  std::strcpy(session.auth_password, "secret");
  std::strcpy(session.assigned_ip, "10.8.0.6");
  session.richedit_module = reinterpret_cast<platform::Handle>(0x1234);
  settings.config_count = 7;
  std::strcpy(settings.exe_path, "x");
  for (Connection& c : settings.connections) {
    std::strcpy(c.file_name, "f.ovpn");
    c.state.store(STATE_ONLINE);
  }

  int context = 0;
  ResetRecords(&context, IgnoreEvent);

  EXPECT_EQ(session.host_context.load(), &context);
  EXPECT_EQ(session.host_callback.load(), &IgnoreEvent);
  EXPECT_STREQ(session.assigned_ip, "");
  EXPECT_EQ(session.richedit_module.load(), nullptr);
  // Both credential buffers are compared over their full size: a string check would pass on a zero
  // first byte with the rest of the password still behind it.
  const char zeros[sizeof session.auth_password] = {};
  EXPECT_EQ(std::memcmp(session.auth_username, zeros, sizeof session.auth_username), 0);
  EXPECT_EQ(std::memcmp(session.auth_password, zeros, sizeof session.auth_password), 0);
  EXPECT_EQ(settings.config_count, 0);
  EXPECT_STREQ(settings.exe_path, "");
  // The first connection comes back dialing and the others idle, so the loop checks the state only
  // from index 1.
  EXPECT_EQ(settings.connections[0].state.load(), STATE_DIALING);
  for (int i = 0; i < MAX_CONNECTIONS; ++i) {
    const Connection& c = settings.connections[i];
    EXPECT_STREQ(c.file_name, "") << i;
    if (i > 0) {
      EXPECT_EQ(c.state.load(), STATE_IDLE) << i;
    }
  }
}

}  // namespace
