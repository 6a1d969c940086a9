/*
 * Checks how HealthNotifier turns health alerts into notifications and what it records about the
 * outcome. The tests put an authorization state into a fake notification center, build a notifier
 * that reads it, and post through that notifier. They then compare the count given to the callback
 * with the stored error, the posting time and what the fake received. An inline executor and a
 * fake clock keep the results immediate and the times exact.
 */
#include "app/model/HealthNotifier.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/support/FakeClock.h"
#include "app/support/FakeNotificationCenter.h"

namespace penwold {
namespace {

using A = NotificationCenter::Authorization;
using tessaly::HealthAlert;

class HealthNotifierTest : public ::testing::Test {
 protected:
  // A notifier whose authorization was read from the fake as `state`.
  std::unique_ptr<HealthNotifier> notifier(A state) {
    // The state has to be set before the refresh, because the notifier goes by the state it last
    // read, not by the center's current one.
    center->setAuthorization(state);
    auto n = std::make_unique<HealthNotifier>(center, clock, std::make_shared<InlineExecutor>());
    n->refreshAuthorization();
    return n;
  }
  // Returns the count the callback reports. The callback writes to a local, so it must run before
  // postAlerts returns, which the inline executor is there for. A result of -1 means it never ran,
  // which differs from 0 accepted.
  int post(HealthNotifier& n, const std::vector<HealthAlert>& alerts) {
    int accepted = -1;
    n.postAlerts(alerts, [&](int count) { accepted = count; });
    return accepted;
  }

  // Shared by every notifier a test builds, so the history carries over when a test replaces its
  // notifier. Each test gets a new fixture and so starts with an empty one.
  std::shared_ptr<test::FakeNotificationCenter> center = std::make_shared<test::FakeNotificationCenter>();
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
};

// Denied is a state in which a list with alerts sets an error, so the missing error here shows
// that an empty list does not count as a failed posting.
TEST_F(HealthNotifierTest, AnEmptyListChangesNothingEvenWhenDenied) {
  auto n = notifier(A::denied);
  EXPECT_EQ(post(*n, {}), 0);
  EXPECT_FALSE(n->lastPostError());
  EXPECT_FALSE(n->lastPostedAt());
}

TEST_F(HealthNotifierTest, WithoutPermissionNothingIsShownAndTheCountIsSaid) {
  for (A state : {A::notDetermined, A::denied, A::unavailable}) {
    auto n = notifier(state);
    EXPECT_EQ(post(*n, {HealthAlert::neverRan(), HealthAlert::stale(9, 7), HealthAlert::runFailed("x")}), 0);
    EXPECT_EQ(n->lastPostError(), std::optional<std::string>("Notifications are not permitted, so 3 health alert(s) "
                                                             "could not be shown. They are still listed in the Health "
                                                             "panel."));
    // A second, shorter list on the same notifier: the message must now say 1, so the error
    // describes the latest posting and does not add up to 4.
    EXPECT_EQ(post(*n, {HealthAlert::neverRan()}), 0);
    EXPECT_EQ(n->lastPostError(), std::optional<std::string>("Notifications are not permitted, so 1 health alert(s) "
                                                             "could not be shown. They are still listed in the Health "
                                                             "panel."));
    EXPECT_FALSE(n->lastPostedAt());
  }
  // The center outlives the loop's notifiers, so this one check covers all three states.
  EXPECT_TRUE(center->history().empty());
}

// Also shows that provisional authorization is enough to post.
TEST_F(HealthNotifierTest, ARepeatedKindReplacesItsNotification) {
  auto n = notifier(A::provisional);
  QSignalSpy posted(n.get(), &HealthNotifier::lastPostedAtChanged);
  EXPECT_EQ(post(*n, {HealthAlert::stale(9, 7)}), 1);
  // Moves the clock between the postings, so that lastPostedAt can match the current time below
  // only if the second posting updated it.
  clock->advance(60);
  EXPECT_EQ(post(*n, {HealthAlert::stale(10, 7)}), 1);
  // Both postings reached the center, but they share one identifier, so only the later one,
  // stale(10, 7), is left on screen.
  ASSERT_EQ(center->history().size(), 2u);
  ASSERT_EQ(center->onScreen().size(), 1u);
  const auto shown = center->onScreen().at("qx.alert.stale");
  EXPECT_EQ(shown.title.toStdString(), HealthAlert::stale(10, 7).title());
  EXPECT_EQ(shown.body.toStdString(), HealthAlert::stale(10, 7).body());
  EXPECT_EQ(n->lastPostedAt(), clock->now());
  EXPECT_EQ(posted.count(), 2);
  EXPECT_FALSE(n->lastPostError());
}

TEST_F(HealthNotifierTest, ARefusedAlertIsNamedAndTheOthersStillGo) {
  auto n = notifier(A::authorized);
  const HealthAlert first = HealthAlert::neverRan();
  const HealthAlert second = HealthAlert::destinationUnreachable("/media/alice/Archive");
  // The fake refuses by title, so only the second alert is turned away. The count is then 1 of 2,
  // and the posting time is still set because one alert got through.
  center->refuseTitle(QString::fromStdString(second.title()));
  EXPECT_EQ(post(*n, {first, second}), 1);
  EXPECT_EQ(n->lastPostError(), second.title() + ": the notification service did not accept it");
  EXPECT_EQ(n->lastPostedAt(), clock->now());
  // A clean posting clears the problem.
  EXPECT_EQ(post(*n, {first}), 1);
  EXPECT_FALSE(n->lastPostError());
}

TEST_F(HealthNotifierTest, TheTestNotification) {
  auto n = notifier(A::notDetermined);
  // Starts as true, so the false expected below can only come from the callback.
  bool sent = true;
  n->sendTestNotification([&](bool ok) { sent = ok; });
  EXPECT_FALSE(sent);
  EXPECT_EQ(n->lastPostError(), std::optional<std::string>("Notifications are not permitted, so the test could not be sent."));
  EXPECT_TRUE(center->history().empty());

  // A new notifier on the same center. The refused test left no history, so the single entry below
  // comes from this one.
  n = notifier(A::authorized);
  n->sendTestNotification([&](bool ok) { sent = ok; });
  EXPECT_TRUE(sent);
  ASSERT_EQ(center->history().size(), 1u);
  EXPECT_EQ(center->history()[0].identifier, "qx.alert.test");
  EXPECT_EQ(center->history()[0].title, "Penwold notifications are working");
  EXPECT_EQ(center->history()[0].body,
            "You will only be alerted when a run fails or the archive goes stale, never when everything is fine.");
  EXPECT_FALSE(n->lastPostError());
  EXPECT_EQ(n->lastPostedAt(), clock->now());
}

// The spy is attached after the helper's own refresh, so the one change counted at the end comes
// from the explicit refresh, from authorized to denied.
TEST_F(HealthNotifierTest, AuthorizationIsReadOnlyWhenRefreshed) {
  auto n = notifier(A::authorized);
  QSignalSpy changed(n.get(), &HealthNotifier::authorizationChanged);
  center->setAuthorization(A::denied);
  EXPECT_EQ(post(*n, {HealthAlert::neverRan()}), 1);  // the stored state decides
  n->refreshAuthorization();
  EXPECT_EQ(n->authorization(), A::denied);
  EXPECT_EQ(changed.count(), 1);
}

}  // namespace
}  // namespace penwold
