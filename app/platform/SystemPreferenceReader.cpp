/*
 * Passes the question on to RetentionReader and keeps no answer between calls.
 */
#include "app/platform/SystemPreferenceReader.h"

#include "analysis/RetentionReader.h"

namespace penwold {

tessaly::RetentionPolicy::Setting SystemPreferenceReader::messagesRetention() const {
  return tessaly::RetentionReader::currentSetting();
}

}  // namespace penwold
