#pragma once

#include "app/ports/PreferenceReader.h"

namespace penwold::test {

// Answers the Messages retention setting the test chose (forever unless set).
class FakePreferenceReader final : public PreferenceReader {
 public:
  FakePreferenceReader() = default;
  explicit FakePreferenceReader(tessaly::RetentionPolicy::Setting setting);

  tessaly::RetentionPolicy::Setting messagesRetention() const override;

  tessaly::RetentionPolicy::Setting setting = tessaly::RetentionPolicy::Setting::forever();
  mutable int reads = 0;
};

}  // namespace penwold::test
