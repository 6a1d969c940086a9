#pragma once

#include "app/model/AppEnvironment.h"

namespace penwold {

// The program's services: thread pool, system clock, QSettings, the
// password database, libsecret, systemd user units, D-Bus notifications,
// the preference file, QDesktopServices, QFileDialog, QClipboard. The one
// place that names the platform's implementations; everything below the
// shell sees the ports only.
AppEnvironment systemEnvironment();

}  // namespace penwold
