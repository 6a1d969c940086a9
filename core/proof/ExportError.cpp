/*
 * Builds the three kinds of export failure, each through a factory that pairs the raw detail,
 * which operator== compares, with a sentence for the user that embeds it.
 */
#include "proof/ExportError.h"

#include "common/UnicodeText.h"

namespace tessaly {

ExportError ExportError::noSuchConversation(const std::string& key) {
  return ExportError(Kind::noSuchConversation, key, "No conversation \"" + key + "\" in this archive.");
}

ExportError ExportError::pdfFailed(const std::string& reason) {
  return ExportError(Kind::pdfFailed, reason, "The PDF could not be written: " + reason);
}

ExportError ExportError::unsealableName(const std::string& name) {
  // detail() keeps the original bytes; only the sentence has the bad ones replaced, so that it can
  // be displayed as text.
  return ExportError(Kind::unsealableName, name,
                     "The file name \"" + UnicodeText::withReplacementCharacters(name) +
                         "\" is not valid UTF-8 (shown with \uFFFD in place of the bad bytes), so the seal could not "
                         "record it; nothing was written. Choose a name in UTF-8.");
}

}  // namespace tessaly
