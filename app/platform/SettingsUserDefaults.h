#pragma once

#include <QSettings>
#include <QString>

#include "app/ports/UserDefaults.h"

namespace penwold {

// Per-user defaults kept by QSettings in the user's configuration folder
// ($XDG_CONFIG_HOME/Tessaly/Penwold.conf, default ~/.config/...).
class SettingsUserDefaults final : public UserDefaults {
 public:
  // The program's file: Penwold.conf, the name the README and the demo
  // script write (QSettings' own name for an INI file would be Penwold.ini).
  static QString defaultFile();

  SettingsUserDefaults();
  // Defaults kept in the given INI file instead.
  explicit SettingsUserDefaults(const QString& iniFile);

  QVariant value(const QString& key) const override;
  void setValue(const QString& key, const QVariant& value) override;
  void remove(const QString& key) override;

 private:
  mutable QSettings settings_;
};

}  // namespace penwold
