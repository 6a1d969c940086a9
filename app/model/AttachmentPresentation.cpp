/*
 * Decides how an attachment is presented and where its stored bytes lie, working from the recorded
 * type, hash and name. The type picks the symbol and, together with a file that is there and
 * decodes, the image form. To find the bytes, storedFile asks objectPath, which asks isStoreHash,
 * so a malformed hash ends the search before the disk is touched. A name recorded on another
 * device is reduced by safeCopyName to a single file name.
 */
#include "app/model/AttachmentPresentation.h"

#include <sys/stat.h>

#include "app/common/Formatters.h"
#include "ingest/AttachmentStore.h"
#include "settings/ArchiveLayout.h"

namespace penwold::AttachmentPresentation {
namespace {

bool startsWith(const std::optional<std::string>& s, std::string_view prefix) {
  // A missing type matches nothing. The comparison is case-sensitive and needs the whole prefix:
  // "image" does not match "image/".
  return s && s->compare(0, prefix.size(), prefix) == 0;
}

constexpr size_t kHashLength = 32;
constexpr int kMaxCopyName = 120;

}  // namespace

QString symbolName(const std::optional<std::string>& mimeType) {
  if (startsWith(mimeType, "video/")) return QStringLiteral("play.rectangle.fill");
  if (startsWith(mimeType, "image/")) return QStringLiteral("photo");
  if (startsWith(mimeType, "audio/")) return QStringLiteral("waveform");
  if (mimeType && *mimeType == "application/pdf") return QStringLiteral("doc.richtext");
  return QStringLiteral("doc");
}

bool isImageType(const std::optional<std::string>& mimeType) {
  return startsWith(mimeType, "image/");
}

Form form(bool hasFile, const std::optional<std::string>& mimeType, bool decodes) {
  return hasFile && isImageType(mimeType) && decodes ? Form::image : Form::row;
}

QString title(const tessaly::VorpStore::AttachmentRef& a) {
  return a.originalFilename ? QString::fromStdString(*a.originalFilename) : QStringLiteral("Attachment");
}

Note note(const tessaly::VorpStore::AttachmentRef& a, bool hasFile) {
  if (!hasFile) {
    // Only a recorded false says the device had no file; an unset value falls through to the
    // second note.
    if (a.hadSourceFile && !*a.hadSourceFile)
      return {QStringLiteral("not downloaded on the original device"),
              QStringLiteral("The source database recorded no file for this attachment. The bytes were never "
                             "stored on that device.")};
    return {QStringLiteral("bytes not archived"),
            QStringLiteral("The source recorded a file, but its bytes are not in the vorp.")};
  }
  // A size of zero or less gives an empty note rather than "0 bytes".
  if (a.totalBytes >= 1) return {Formatters::byteCount(a.totalBytes), QString()};
  return {};
}

bool isStoreHash(const std::string& hash) {
  // Uppercase hex is refused as well: the hash must be exactly 32 characters from 0-9 and a-f.
  if (hash.size() != kHashLength) return false;
  for (const char c : hash) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> objectPath(const std::string& archiveRoot, const std::string& owner,
                                      const tessaly::VorpStore::AttachmentRef& a) {
  if (!a.contentHash || !isStoreHash(*a.contentHash)) return std::nullopt;
  std::string folder;
  try {
    folder = tessaly::ArchiveLayout(archiveRoot).attachmentsFolder(owner);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  return tessaly::ArchiveLayout::objectPath(folder, *a.contentHash);
}

std::optional<std::string> storedFile(const std::string& archiveRoot, const std::string& owner,
                                      const tessaly::VorpStore::AttachmentRef& a) {
  std::optional<std::string> path = objectPath(archiveRoot, owner, a);
  struct stat st{};
  // objectPath only builds a path, so the file is looked up here; a folder or other non-regular
  // entry at that place counts as no file.
  if (!path || ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return path;
}

QString safeCopyName(const std::optional<std::string>& originalFilename) {
  QString name = originalFilename ? QString::fromStdString(*originalFilename) : QString();
  // Only the last component: a recorded name may carry a folder of the
  // device it came from.
  const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
  // The cut is -1 when neither separator occurs, and the name stays whole. For "DCIM/100/a.jpg" it
  // is 8, which leaves "a.jpg".
  if (cut >= 0) name = name.mid(cut + 1);
  QString clean;
  for (const QChar c : name) {
    // Format characters include the invisible marks that reverse text direction and can make an
    // extension read differently from what it is.
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) continue;
    clean += c;
  }
  clean = clean.trimmed();
  while (clean.startsWith(QLatin1Char('.'))) clean.remove(0, 1);
  // Reached by a missing name, one that ends in a separator, and one made only of dots, such as
  // "..".
  if (clean.isEmpty()) return QStringLiteral("Attachment");
  if (clean.size() > kMaxCopyName) {
    const qsizetype dot = clean.lastIndexOf(QLatin1Char('.'));
    // The extension, dot included, survives the cut if it has at most 16 characters. A
    // 200-character name ending in ".jpeg" keeps its first 115 characters plus those 5, 120 in
    // all; with a longer ending the name is simply cut at 120.
    const QString extension = dot > 0 && clean.size() - dot <= 16 ? clean.mid(dot) : QString();
    clean = clean.left(kMaxCopyName - extension.size()) + extension;
  }
  return clean;
}

}  // namespace penwold::AttachmentPresentation
