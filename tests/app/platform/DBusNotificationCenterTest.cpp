#include "app/platform/DBusNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QVariantMap>

#include <gtest/gtest.h>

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
