#include "proof/ExportError.h"

namespace tessaly {

ExportError ExportError::noSuchConversation(const std::string& key) {
  return ExportError(Kind::noSuchConversation, key, "No conversation \"" + key + "\" in this archive.");
}

ExportError ExportError::pdfFailed(const std::string& reason) {
  return ExportError(Kind::pdfFailed, reason, "The PDF could not be written: " + reason);
}

}  // namespace tessaly
