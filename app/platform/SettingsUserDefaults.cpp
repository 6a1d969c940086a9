/*
 * Keeps the user's choices in one INI file through a single QSettings object; each write or
 * removal ends with sync(), which also takes in what other processes changed in the file.
 */
#include "app/platform/SettingsUserDefaults.h"

#include "platform/PlatformPaths.h"
#include "common/Path.h"

namespace penwold {

QString SettingsUserDefaults::defaultFile() {
  return QString::fromStdString(tessaly::Path::join(tessaly::PlatformPaths::configHome(), "Tessaly/Penwold.conf"));
}

SettingsUserDefaults::SettingsUserDefaults() : SettingsUserDefaults(defaultFile()) {}

SettingsUserDefaults::SettingsUserDefaults(const QString& iniFile) : settings_(iniFile, QSettings::IniFormat) {}

// A key that was never stored gives an invalid QVariant, not an error.
QVariant SettingsUserDefaults::value(const QString& key) const {
  return settings_.value(key);
}

void SettingsUserDefaults::setValue(const QString& key, const QVariant& value) {
  settings_.setValue(key, value);
  // Written at once: a crash must not lose a choice the user just made.
  settings_.sync();
}

void SettingsUserDefaults::remove(const QString& key) {
  settings_.remove(key);
  settings_.sync();
}

}  // namespace penwold
