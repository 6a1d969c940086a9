#pragma once

#include <QString>
#include <QVariantMap>

#include "app/ports/UserDefaults.h"

namespace penwold::test {

// Per-user defaults in memory; `values` may be filled or read directly.
class FakeUserDefaults final : public UserDefaults {
 public:
  QVariant value(const QString& key) const override;
  void setValue(const QString& key, const QVariant& value) override;
  void remove(const QString& key) override;

  QVariantMap values;
};

}  // namespace penwold::test
