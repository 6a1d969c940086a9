#pragma once

#include "analysis/RetentionPolicy.h"

namespace penwold {

// Reads the Messages preferences the app shows (how long Messages keeps
// messages). The program's reads the preference file; tests give a setting.
class PreferenceReader {
 public:
  virtual ~PreferenceReader() = default;
  virtual tessaly::RetentionPolicy::Setting messagesRetention() const = 0;
};

}  // namespace penwold
