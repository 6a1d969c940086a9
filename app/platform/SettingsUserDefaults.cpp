#include "app/platform/SettingsUserDefaults.h"

namespace penwold {

SettingsUserDefaults::SettingsUserDefaults()
    : settings_(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tessaly"), QStringLiteral("Penwold")) {}

SettingsUserDefaults::SettingsUserDefaults(const QString& iniFile) : settings_(iniFile, QSettings::IniFormat) {}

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
