// The libsecret store against a real Secret Service: gnome-keyring-daemon on
// a private session bus that the test starts (and skips only when it cannot
// start). One bus for the whole executable, because GLib keeps the first
// session-bus connection for the life of the process.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>
#include <optional>
#include <string>

#include "platform/SecretStoreLibsecret.h"
#include "support/ScopedEnvironment.h"
#include "support/SecretServiceSession.h"

namespace tessaly {
namespace {

using test::ScopedEnvironment;
using test::SecretServiceSession;

const std::string kService = "org.tessaly.test.SecretStore";

class SecretStoreLibsecretTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new SecretServiceSession();
    startProblem_ = new std::optional<std::string>(session_->start());
    if (!*startProblem_) bus_ = new ScopedEnvironment("DBUS_SESSION_BUS_ADDRESS", session_->busAddress());
  }
  static void TearDownTestSuite() {
    delete bus_;
    delete session_;
    delete startProblem_;
  }
  void SetUp() override {
    if (*startProblem_) GTEST_SKIP() << "no Secret Service for this test: " << **startProblem_;
  }

  std::string lookupWithSecretTool(const std::string& account) {
    return session_->run("secret-tool lookup service " + kService + " account " + account);
  }

  static SecretServiceSession* session_;
  static std::optional<std::string>* startProblem_;
  static ScopedEnvironment* bus_;
  SecretStoreLibsecret store_;
};

SecretServiceSession* SecretStoreLibsecretTest::session_ = nullptr;
std::optional<std::string>* SecretStoreLibsecretTest::startProblem_ = nullptr;
ScopedEnvironment* SecretStoreLibsecretTest::bus_ = nullptr;

// Every byte value, including NUL and line feed, so text handling anywhere
// on the way would show.
std::string allByteValues() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

TEST_F(SecretStoreLibsecretTest, BinaryValueSurvivesAndSecretToolSeesTheSameItem) {
  const std::string value = allByteValues();
  ASSERT_EQ(store_.write(kService, "owner-key.sam_home_mac", value), SecretStore::success);

  const SecretStore::ReadResult read = store_.read(kService, "owner-key.sam_home_mac");
  ASSERT_EQ(read.status, SecretStore::success);
  ASSERT_TRUE(read.value.has_value());
  EXPECT_EQ(std::string(read.value->begin(), read.value->end()), value);

  // Another client finds the item by the two attributes alone.
  EXPECT_EQ(lookupWithSecretTool("owner-key.sam_home_mac"), value);
}

TEST_F(SecretStoreLibsecretTest, ItemStoredByAnotherClientIsRead) {
  session_->run("printf 'confirmed' | secret-tool store --label=test service " + kService +
                " account recovery-confirmed.alice");
  const SecretStore::ReadResult read = store_.read(kService, "recovery-confirmed.alice");
  ASSERT_EQ(read.status, SecretStore::success);
  EXPECT_EQ(std::string(read.value->begin(), read.value->end()), "confirmed");
}

TEST_F(SecretStoreLibsecretTest, WriteReplacesInPlaceAndRemoveIsDistinctFromNotFound) {
  ASSERT_EQ(store_.write(kService, "destination.R2-Main", "first"), SecretStore::success);
  ASSERT_EQ(store_.write(kService, "destination.R2-Main", "second"), SecretStore::success);
  EXPECT_EQ(lookupWithSecretTool("destination.R2-Main"), "second");
  // One item, not two: removing it once leaves nothing.
  EXPECT_EQ(store_.remove(kService, "destination.R2-Main"), SecretStore::success);
  EXPECT_EQ(store_.read(kService, "destination.R2-Main").status, SecretStore::itemNotFound);
  EXPECT_EQ(store_.remove(kService, "destination.R2-Main"), SecretStore::itemNotFound);
}

TEST_F(SecretStoreLibsecretTest, AccountsAndServicesAreExactAndSeparate) {
  ASSERT_EQ(store_.write(kService, "destination.R2-Main", "upper"), SecretStore::success);
  ASSERT_EQ(store_.write(kService, "destination.r2-main", "lower"), SecretStore::success);
  ASSERT_EQ(store_.write(kService + ".other", "destination.R2-Main", "other service"), SecretStore::success);
  const auto text = [&](const std::string& service, const std::string& account) {
    const SecretStore::ReadResult r = store_.read(service, account);
    return r.value ? std::string(r.value->begin(), r.value->end()) : std::string("<none>");
  };
  EXPECT_EQ(text(kService, "destination.R2-Main"), "upper");
  EXPECT_EQ(text(kService, "destination.r2-main"), "lower");
  EXPECT_EQ(text(kService + ".other", "destination.R2-Main"), "other service");
  EXPECT_EQ(text(kService, "never-written"), "<none>");
}

// Every account of one service, each once and sorted, an item another
// client stored among them, and no other service's.
TEST_F(SecretStoreLibsecretTest, AccountsListsOneServicesItemsWithoutTheirValues) {
  const std::string service = kService + ".listed";
  ASSERT_EQ(store_.write(service, "owner-key.mo", "k1"), SecretStore::success);
  ASSERT_EQ(store_.write(service, "owner-key.mo", "k2"), SecretStore::success);
  ASSERT_EQ(store_.write(service, "owner-key.lena", allByteValues()), SecretStore::success);
  ASSERT_EQ(store_.write(service + ".other", "owner-key.zed", "k3"), SecretStore::success);
  session_->run("printf 'x' | secret-tool store --label=test service " + service + " account destination.d1");
  const SecretStore::ListResult listed = store_.accounts(service);
  EXPECT_EQ(listed.status, SecretStore::success);
  EXPECT_EQ(listed.accounts, (std::vector<std::string>{"destination.d1", "owner-key.lena", "owner-key.mo"}));
  EXPECT_EQ(store_.accounts(kService + ".never-written").accounts, std::vector<std::string>{});
}

// An item lies where it was first stored, and the default keyring may be
// another one since (the user made another keyring the default): a write
// replaces the item where it lies, so a read never answers with the value
// a write replaced (a key replaced or restored that still reads as before).
TEST_F(SecretStoreLibsecretTest, AWriteReplacesTheItemWhereverItLies) {
  const auto setDefault = [&](const std::string& collection) {
    session_->run(
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
        "--method org.freedesktop.Secret.Service.SetAlias default "
        "/org/freedesktop/secrets/collection/" + collection + " >/dev/null");
  };
  ASSERT_EQ(store_.write(kService, "owner-key.kit", "the old key"), SecretStore::success);
  setDefault("session");
  const SecretStore::ReadResult read = [&] {
    EXPECT_EQ(store_.write(kService, "owner-key.kit", "the new key"), SecretStore::success);
    return store_.read(kService, "owner-key.kit");
  }();
  setDefault("login");
  ASSERT_EQ(read.status, SecretStore::success);
  EXPECT_EQ(std::string(read.value->begin(), read.value->end()), "the new key");
  EXPECT_EQ(session_->run("secret-tool search --all service " + kService + " account owner-key.kit 2>&1 | "
                          "grep -c '^secret = '"),
            "1\n");
}

// Leaves the collection locked, so it runs last in this file. An item in a
// locked collection whose unlock prompt is not answered (no one
// at the screen; here no prompter on the private bus) is "locked", never
// "not found", for reads and writes alike, and stays as it was.
TEST_F(SecretStoreLibsecretTest, ALockedCollectionIsNeverNotFound) {
  ASSERT_EQ(store_.write(kService, "owner-key.erin", "erin's key"), SecretStore::success);
  session_->run(
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" >/dev/null");
  const SecretStore::ReadResult read = store_.read(kService, "owner-key.erin");
  EXPECT_EQ(read.status, SecretStore::interactionNotAllowed);
  EXPECT_FALSE(read.value.has_value());
  EXPECT_NE(store_.write(kService, "owner-key.erin", "a new key"), SecretStore::success);
  // An account is no secret: a locked item is still listed, so a check
  // over every owner's key reads it and is told it is locked.
  const SecretStore::ListResult listed = store_.accounts(kService);
  EXPECT_EQ(listed.status, SecretStore::success);
  EXPECT_NE(std::find(listed.accounts.begin(), listed.accounts.end(), "owner-key.erin"), listed.accounts.end());
}

}  // namespace
}  // namespace tessaly
