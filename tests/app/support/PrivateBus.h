#pragma once

#include <QProcess>
#include <QString>

#include <string>

#include "support/TempDir.h"

namespace penwold::test {

// A bus of our own (what dbus-run-session gives a program): a dbus-daemon
// with a minimal configuration, so no notification service of the machine
// can be started on it.
class PrivateBus {
 public:
  PrivateBus() {
    const std::string config = dir_.path() + "/bus.conf";
    tessaly::test::writeFile(config,
                             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir=" +
                                 dir_.path() +
                                 "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n");
    daemon_.start("dbus-daemon", {"--config-file=" + QString::fromStdString(config), "--nofork", "--nopidfile",
                                  "--print-address=1"});
    if (daemon_.waitForStarted(10000) && daemon_.waitForReadyRead(10000))
      address = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    daemon_.kill();
    daemon_.waitForFinished(10000);
  }
  QString address;

 private:
  tessaly::test::TempDir dir_;
  QProcess daemon_;
};

}  // namespace penwold::test
