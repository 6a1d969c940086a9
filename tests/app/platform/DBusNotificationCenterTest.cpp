#include "app/platform/DBusNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <vector>

#include "app/model/HealthNotifier.h"
#include "app/support/FakeClock.h"
#include "app/support/PrivateBus.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

using test::PrivateBus;

// A notification server on the private bus: numbers what it is shown,
// replaces by replaces_id as desktop servers do, and records each call.
class FakeNotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Call {
    uint replaces = 0;
    QString summary;
    uint id = 0;
  };
  std::vector<Call> calls;
  std::map<uint, QString> onScreen;

 public Q_SLOTS:
  uint Notify(const QString&, uint replaces, const QString&, const QString& summary, const QString&,
              const QStringList&, const QVariantMap&, int) {
    const uint id = (replaces != 0 && onScreen.count(replaces)) ? replaces : next_++;
    onScreen[id] = summary;
    calls.push_back({replaces, summary, id});
    return id;
  }
  void CloseNotification(uint id) { onScreen.erase(id); }
  QStringList GetCapabilities() { return {"body"}; }

 private:
  uint next_ = 1;
};

void waitFor(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 15000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(DBusNotificationCenterTest, ASecondStaleAlertReplacesTheFirst) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address.isEmpty());
  {
    QDBusConnection client = QDBusConnection::connectToBus(bus.address, "notifier-client");
    QDBusConnection server = QDBusConnection::connectToBus(bus.address, "notifier-server");
    ASSERT_TRUE(client.isConnected());
    ASSERT_TRUE(server.isConnected());
    auto center = std::make_shared<DBusNotificationCenter>(client);

    // No server on the bus: nothing can be shown.
    EXPECT_EQ(center->authorization(), NotificationCenter::Authorization::unavailable);

    FakeNotificationServer fake;
    ASSERT_TRUE(server.registerObject(DBusNotificationCenter::path, &fake, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService(DBusNotificationCenter::service));
    EXPECT_EQ(center->authorization(), NotificationCenter::Authorization::authorized);

    // The app's path: the notifier hands the D-Bus calls to the thread pool
    // while the main thread (here also the server's) keeps running.
    HealthNotifier notifier(center, std::make_shared<test::FakeClock>(), std::make_shared<ThreadPoolExecutor>());
    bool refreshed = false;
    notifier.refreshAuthorization([&] { refreshed = true; });
    waitFor([&] { return refreshed; });
    ASSERT_EQ(notifier.authorization(), NotificationCenter::Authorization::authorized);

    for (int days : {9, 10}) {
      int accepted = -1;
      notifier.postAlerts({tessaly::HealthAlert::stale(days, 7)}, [&](int n) { accepted = n; });
      waitFor([&] { return accepted >= 0; });
      EXPECT_EQ(accepted, 1);
    }
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].replaces, 0u);
    EXPECT_EQ(fake.calls[1].replaces, fake.calls[0].id);
    ASSERT_EQ(fake.onScreen.size(), 1u);
    EXPECT_EQ(fake.onScreen.begin()->second.toStdString(), tessaly::HealthAlert::stale(10, 7).title());
    EXPECT_FALSE(notifier.lastPostError());

    // The server goes away: the posting fails and says so.
    server.unregisterService(DBusNotificationCenter::service);
    int accepted = -1;
    notifier.postAlerts({tessaly::HealthAlert::neverRan()}, [&](int n) { accepted = n; });
    waitFor([&] { return accepted >= 0; });
    EXPECT_EQ(accepted, 0);
    EXPECT_TRUE(notifier.lastPostError());
    server.unregisterObject(DBusNotificationCenter::path);
  }
  QDBusConnection::disconnectFromBus("notifier-client");
  QDBusConnection::disconnectFromBus("notifier-server");
}

// Runs a blocking D-Bus call away from the main thread, which serves the
// fake server meanwhile, as the app's thread pool does.
template <typename F>
auto offMain(F work) {
  std::future<decltype(work())> result = std::async(std::launch::async, work);
  waitFor([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return result.get();
}

TEST(DBusNotificationCenterTest, ALaterLaunchReplacesWhatAnEarlierOneLeftOnScreen) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address.isEmpty());
  tessaly::test::TempDir state;
  const std::string ids = state.path() + "/Tessaly/notification-ids.json";
  {
    QDBusConnection client = QDBusConnection::connectToBus(bus.address, "launch-client");
    QDBusConnection server = QDBusConnection::connectToBus(bus.address, "launch-server");
    FakeNotificationServer fake;
    ASSERT_TRUE(server.registerObject(DBusNotificationCenter::path, &fake, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService(DBusNotificationCenter::service));

    // Two runs of the app, one after the other, each with a center of its
    // own; the second one's stale alert takes the first one's place.
    for (int run = 0; run < 2; ++run) {
      DBusNotificationCenter center(client, ids);
      EXPECT_TRUE(offMain([&] { return center.show("qx.alert.stale", QString("stale %1").arg(run), "b"); }));
      EXPECT_TRUE(offMain([&] { return center.show("qx.alert.neverRan", QString("never %1").arg(run), "b"); }));
    }
    ASSERT_EQ(fake.calls.size(), 4u);
    EXPECT_EQ(fake.calls[2].replaces, fake.calls[0].id);
    EXPECT_EQ(fake.calls[3].replaces, fake.calls[1].id);
    ASSERT_EQ(fake.onScreen.size(), 2u);
    EXPECT_EQ(fake.onScreen[fake.calls[0].id], "stale 1");

    // Withdrawn in a third run: gone, and not replaced by a fourth.
    {
      DBusNotificationCenter center(client, ids);
      offMain([&] {
        center.withdraw("qx.alert.stale");
        return true;
      });
    }
    EXPECT_EQ(fake.onScreen.count(fake.calls[0].id), 0u);
    DBusNotificationCenter fourth(client, ids);
    EXPECT_TRUE(offMain([&] { return fourth.show("qx.alert.stale", "stale 4", "b"); }));
    EXPECT_EQ(fake.calls.back().replaces, 0u);

    // A damaged file is no obstacle: the next posting starts afresh.
    tessaly::test::writeFile(ids, "{not json");
    DBusNotificationCenter fifth(client, ids);
    EXPECT_TRUE(offMain([&] { return fifth.show("qx.alert.stale", "stale 5", "b"); }));
    EXPECT_EQ(fake.calls.back().replaces, 0u);
    server.unregisterService(DBusNotificationCenter::service);
    server.unregisterObject(DBusNotificationCenter::path);
  }
  QDBusConnection::disconnectFromBus("launch-client");
  QDBusConnection::disconnectFromBus("launch-server");
}

TEST(DBusNotificationCenterTest, NoBusMeansUnavailable) {
  QDBusConnection none = QDBusConnection::connectToBus(QString("unix:path=/nonexistent/bus"), "no-bus");
  DBusNotificationCenter center(none);
  EXPECT_EQ(center.authorization(), NotificationCenter::Authorization::unavailable);
  EXPECT_FALSE(center.show("qx.alert.stale", "t", "b"));
  QDBusConnection::disconnectFromBus("no-bus");
}

}  // namespace
}  // namespace penwold

#include "DBusNotificationCenterTest.moc"
