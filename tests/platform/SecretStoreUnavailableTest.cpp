// With no session bus at all the libsecret store fails every operation with
// notAvailable and keeps nothing anywhere else. A process of its own: GLib
// keeps the first session-bus connection (or its failure) for the process.

#include <gtest/gtest.h>

#include "platform/SecretStoreLibsecret.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

TEST(SecretStoreUnavailable, EveryOperationFailsWithNotAvailable) {
  test::TempDir runtime;
  // A bus address that nothing listens on, and no fallback to find one.
  test::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime.file("no-bus"));
  test::ScopedEnvironment display("DISPLAY", std::nullopt);
  test::ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", runtime.path());
  SecretStoreLibsecret store;
  const SecretStore::ReadResult read = store.read("org.tessaly.test", "owner-key.sam");
  EXPECT_EQ(read.status, SecretStore::notAvailable);
  EXPECT_FALSE(read.value.has_value());
  EXPECT_EQ(store.write("org.tessaly.test", "owner-key.sam", "secret"), SecretStore::notAvailable);
  EXPECT_EQ(store.remove("org.tessaly.test", "owner-key.sam"), SecretStore::notAvailable);
  const SecretStore::ListResult listed = store.accounts("org.tessaly.test");
  EXPECT_EQ(listed.status, SecretStore::notAvailable);
  EXPECT_TRUE(listed.accounts.empty());
}

}  // namespace
}  // namespace tessaly
