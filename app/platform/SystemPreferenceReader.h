#pragma once

#include "app/ports/PreferenceReader.h"

namespace penwold {

// The Messages preference file under the user's home folder
// (Library/Preferences/com.apple.MobileSMS.plist), read on each call.
class SystemPreferenceReader final : public PreferenceReader {
 public:
  tessaly::RetentionPolicy::Setting messagesRetention() const override;
};

}  // namespace penwold
