#pragma once

#include <QString>
#include <QVariant>

namespace penwold {

// Per-user defaults ("archiveOwner", "destinationRoot", "onboardingSkipped",
// ...). The program's keeps them in QSettings; tests use an in-memory one.
class UserDefaults {
 public:
  virtual ~UserDefaults() = default;
  // An invalid QVariant when the key was never set.
  virtual QVariant value(const QString& key) const = 0;
  virtual void setValue(const QString& key, const QVariant& value) = 0;
  virtual void remove(const QString& key) = 0;
};

}  // namespace penwold
