// The desktop secret store where no secret service runs.
#include <gtest/gtest.h>

#include "platform/secrets/Secrets.h"

using platform::secrets::DesktopSecretStore;

// Nothing is remembered, and that is reported rather than pretended.
TEST(DesktopSecretStore, WithoutASecretServiceNothingIsRemembered) {
  DesktopSecretStore store;
  EXPECT_FALSE(store.Store("FTPPassword", "pa55word"));
  EXPECT_FALSE(store.Lookup("FTPPassword").has_value());
}

TEST(SecretStore, TestStoreStandsInForTheDesktop) {
  platform::secrets::MemorySecretStore memory;
  platform::secrets::SetStoreForTesting(&memory);
  EXPECT_TRUE(platform::secrets::CurrentStore().Store("FTPPassword", "x"));
  EXPECT_EQ(memory.Lookup("FTPPassword"), "x");
  platform::secrets::SetStoreForTesting(nullptr);
  EXPECT_EQ(&platform::secrets::CurrentStore(), &platform::secrets::CurrentStore());
  EXPECT_NE(dynamic_cast<DesktopSecretStore*>(&platform::secrets::CurrentStore()), nullptr);
}
