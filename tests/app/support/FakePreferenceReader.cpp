/*
 * Hands back the setting as it stands at each call and counts the calls.
 */
#include "app/support/FakePreferenceReader.h"

#include <utility>

namespace penwold::test {

FakePreferenceReader::FakePreferenceReader(tessaly::RetentionPolicy::Setting setting) : setting(std::move(setting)) {}

tessaly::RetentionPolicy::Setting FakePreferenceReader::messagesRetention() const {
  ++reads;
  return setting;
}

}  // namespace penwold::test
