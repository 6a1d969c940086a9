#include "app/model/ReadingServices.h"

#include "app/model/AttachmentPresentation.h"

namespace penwold {

std::optional<std::string> ReadingServices::attachmentFile(const std::string& owner,
                                                           const tessaly::VorpStore::AttachmentRef& attachment) const {
  return AttachmentPresentation::storedFile(archiveRoot(), owner, attachment);
}

}  // namespace penwold
