/*
 * Passes each call to a QVariantMap; a key that is not there reads as an invalid QVariant.
 */
#include "app/support/FakeUserDefaults.h"

namespace penwold::test {

QVariant FakeUserDefaults::value(const QString& key) const {
  return values.value(key);
}

void FakeUserDefaults::setValue(const QString& key, const QVariant& value) {
  values.insert(key, value);
}

void FakeUserDefaults::remove(const QString& key) {
  values.remove(key);
}

}  // namespace penwold::test
