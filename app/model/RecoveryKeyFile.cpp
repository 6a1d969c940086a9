#include "app/model/RecoveryKeyFile.h"

#include "platform/FileSystem.h"
#include "app/common/Formatters.h"
#include "common/PlatformWords.h"

namespace penwold {
namespace RecoveryKeyFile {

std::string defaultName(const std::string& owner) { return "Penwold Recovery Key - " + owner + ".txt"; }

std::string text(const std::string& owner, const std::string& phrase, tessaly::TimePoint created) {
  const std::string date = Formatters::numericDateTime(created).toStdString();
  return "Penwold recovery key\n"
         "Archive: " + owner + "\n"
         "Created " + date + "\n"
         "\n" +
         phrase + "\n"
         "\n"
         "This is the only way to read " + owner + tessaly::PlatformWords::text("'s encrypted backup if this Mac\n"
         "is lost. It unlocks ") + owner + "'s archive and no other person's, even\n"
         "when several people share one backup destination.\n"
         "\n" +
         tessaly::PlatformWords::text("Keep it somewhere safe and separate from this Mac. Anyone who has this\n"
         "key can read this archive, so treat it like a house key.");
}

void write(const std::string& path, const std::string& text) {
  tessaly::FileSystem::writeAtomically(path, text, tessaly::FileSystem::privateFileMode);
}

}  // namespace RecoveryKeyFile
}  // namespace penwold
