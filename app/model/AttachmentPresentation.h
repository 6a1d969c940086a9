#pragma once

#include <QString>

#include <optional>
#include <string>

#include "store/VorpStore.h"

namespace penwold {

// The attachment view's texts and rules, and where an attachment's bytes are
// in the owner's attachment store. No widgets.
namespace AttachmentPresentation {

// The symbol for the MIME type (exact, case-sensitive prefixes).
QString symbolName(const std::optional<std::string>& mimeType);

bool isImageType(const std::optional<std::string>& mimeType);

// The image form needs the bytes, an image type, and a picture that decodes.
enum class Form { image, row };
Form form(bool hasFile, const std::optional<std::string>& mimeType, bool decodes);

// The row's first line: the file name, or "Attachment".
QString title(const tessaly::VorpStore::AttachmentRef& a);

// The row's second line and its tooltip.
struct Note {
  QString text;
  QString tooltip;
};
// Without the bytes: why they are missing. With them: the size, or nothing
// for a size of 0 or less.
Note note(const tessaly::VorpStore::AttachmentRef& a, bool hasFile);

// A content hash names an object only when it is lower-case hexadecimal of
// the store's digest length (an MD5, 32 digits); anything else could step
// out of the objects folder.
bool isStoreHash(const std::string& hash);

// The object file of the attachment under the archive root, when the
// attachment has a well-formed hash; whether the file exists is not tested.
std::optional<std::string> objectPath(const std::string& archiveRoot, const std::string& owner,
                                      const tessaly::VorpStore::AttachmentRef& a);
// As objectPath, and only when a regular file is there (the attachment URL).
std::optional<std::string> storedFile(const std::string& archiveRoot, const std::string& owner,
                                      const tessaly::VorpStore::AttachmentRef& a);

// The name of the temporary copy that "Open" hands to another program: the
// last component of the original file name without control characters, a
// leading dot or a path separator, at most 120 characters with its
// extension kept; "Attachment" when nothing usable remains.
QString safeCopyName(const std::optional<std::string>& originalFilename);

}  // namespace AttachmentPresentation
}  // namespace penwold
