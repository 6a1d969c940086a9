#include "app/shell/ScreenHost.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

namespace penwold {
namespace {

TEST(ScreenHostTest, ReplacesTheScreenAndReleasesTheOldOneLater) {
  ScreenHost host;
  QPointer<QLabel> first = new QLabel(QStringLiteral("first"));
  host.setScreen(first);
  EXPECT_EQ(host.screen(), first.data());
  EXPECT_EQ(first->parentWidget(), &host);

  QPointer<QLabel> second = new QLabel(QStringLiteral("second"));
  host.setScreen(second);
  EXPECT_EQ(host.screen(), second.data());
  // Still alive until the event loop runs: an action of the old screen may
  // be on the stack right now.
  ASSERT_FALSE(first.isNull());
  EXPECT_TRUE(first->isHidden());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  EXPECT_FALSE(second.isNull());
}

TEST(ScreenHostTest, SettingTheSameScreenKeepsIt) {
  ScreenHost host;
  QPointer<QLabel> screen = new QLabel;
  host.setScreen(screen);
  host.setScreen(screen);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(screen.isNull());
  EXPECT_EQ(host.screen(), screen.data());
}

}  // namespace
}  // namespace penwold
