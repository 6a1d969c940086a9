// One Penwold per user: the second start finds the lock held and asks the
// first, over the session bus, to show its window.

#include "app/shell/SingleInstance.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <gtest/gtest.h>

#include "app/support/PrivateBus.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

const QString kService = QStringLiteral("org.tessaly.Penwold");

TEST(SingleInstance, ASecondStartRaisesTheFirstAndEnds) {
  test::PrivateBus bus;
  ASSERT_FALSE(bus.address.isEmpty());
  tessaly::test::TempDir settings;
  QDBusConnection firstBus = QDBusConnection::connectToBus(bus.address, "first-start");
  QDBusConnection secondBus = QDBusConnection::connectToBus(bus.address, "second-start");
  {
    std::unique_ptr<SingleInstance> first = SingleInstance::claim(settings.path(), kService, firstBus);
    ASSERT_NE(first, nullptr);
    int raised = 0;
    first->onActivate([&raised] { ++raised; });

    EXPECT_EQ(SingleInstance::claim(settings.path(), kService, secondBus), nullptr);
    EXPECT_EQ(raised, 1);
    // Without a bus the second start is refused all the same.
    QDBusConnection none = QDBusConnection::connectToBus(QString("unix:path=/nonexistent/bus"), "no-bus");
    EXPECT_EQ(SingleInstance::claim(settings.path(), kService, none), nullptr);
    EXPECT_EQ(raised, 1);
  }
  // Once the first has ended, the next start is the first again.
  EXPECT_NE(SingleInstance::claim(settings.path(), kService, secondBus), nullptr);
  QDBusConnection::disconnectFromBus("first-start");
  QDBusConnection::disconnectFromBus("second-start");
  QDBusConnection::disconnectFromBus("no-bus");
}

}  // namespace
}  // namespace penwold
