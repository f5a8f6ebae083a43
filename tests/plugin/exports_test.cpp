// The exports as the plug-in's own code sees them, linked in directly.
#include <gtest/gtest.h>

#include "core/records.h"
#include "kavo_openvpn.h"

namespace {

int KAVO_STDCALL IgnoreEvent(void*, int, void*) { return 0; }

TEST(InitMode3, ReturnsZeroWhateverItsArgumentsAndStoresThem) {
  int context = 0;
  EXPECT_EQ(init_mode3(&context, IgnoreEvent), 0);
  EXPECT_EQ(session.host_context.load(), &context);
  EXPECT_EQ(session.host_callback.load(), &IgnoreEvent);
  EXPECT_EQ(init_mode3(nullptr, nullptr), 0);
  EXPECT_EQ(session.host_context.load(), nullptr);
  EXPECT_EQ(session.host_callback.load(), nullptr);
  EXPECT_EQ(settings.connections[0].state.load(), STATE_DIALING);
}

}  // namespace
