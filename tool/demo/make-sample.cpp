// Writes the demo's sample: a home folder with a Messages folder (chat.db and
// its attachment files) and one iPhone backup made "by this machine", in the
// places the tool looks for them, and a source list that registers the
// Messages folder. The backup is left for `qxctl add-backup` to register.
//
//   tessaly-make-sample <home folder> <sources.json>
//
// The home folder must not hold a Library folder yet, so a real one is never
// written into.

#include <cstdio>
#include <exception>
#include <string>

#include "platform/FileSystem.h"
#include "common/Path.h"
#include "settings/SourceRegistry.h"
#include "support/MessagesFixture.h"

namespace {

using namespace tessaly;

constexpr int64_t kMessages = 400;
constexpr int64_t kConversations = 4;
constexpr int64_t kAttachments = 24;
constexpr int64_t kPhoneMessages = 150;  // the phone holds the oldest of the same conversations
constexpr int64_t kSecondsBetweenMessages = 3 * 3600;
constexpr const char* kOwner = "demo";
constexpr const char* kUdid = "00008101-0001DE30A1B2C3D4";

fixture::MessagesDatabaseOptions conversations(int64_t messages, int64_t attachments, TimePoint firstMessage) {
  fixture::MessagesDatabaseOptions o;
  o.messageCount = messages;
  o.conversationCount = kConversations;
  o.attachmentCount = attachments;
  o.firstDateSeconds = static_cast<int64_t>(firstMessage.secondsSince1970 - referenceDateOffset);
  o.secondsBetweenMessages = kSecondsBetweenMessages;
  o.attachmentBytes = 48 * 1024;
  o.seed = 8;  // the same seed on both: the phone's rows are the Mac's first rows
  return o;
}

int run(const std::string& home, const std::string& registryPath) {
  const std::string library = Path::join(home, "Library");
  if (FileSystem::exists(library)) {
    std::fprintf(stderr, "tessaly-make-sample: %s exists already; give a fresh folder\n", library.c_str());
    return 1;
  }
  const TimePoint now = TimePoint::now();
  const TimePoint firstMessage = now - static_cast<double>(kMessages * kSecondsBetweenMessages) - 86400;

  // The Mac's Messages folder, attachment paths recorded as Messages records them.
  const std::string messagesFolder = Path::join(library, "Messages");
  FileSystem::createFolders(messagesFolder, FileSystem::privateFolderMode);
  fixture::MessagesDatabaseOptions mac = conversations(kMessages, kAttachments, firstMessage);
  mac.attachmentFilesFolder = Path::join(messagesFolder, "Attachments");
  mac.attachmentPathPrefix = "~/Library/Messages/Attachments";
  const fixture::GeneratedMessages macOut =
      fixture::generateMessagesDatabase(Path::join(messagesFolder, "chat.db"), mac);

  // One unencrypted iPhone backup, made yesterday.
  const std::string backupRoot = Path::join(library, "Application Support/MobileSync/Backup");
  fixture::BackupOptions phone;
  phone.udid = kUdid;
  phone.deviceName = std::string("Sample iPhone");
  phone.lastBackupDate = now - 86400;
  phone.messages = conversations(kPhoneMessages, 0, firstMessage);
  const fixture::GeneratedBackup phoneOut = fixture::writeIPhoneBackup(backupRoot, phone);

  SourceRegistry registry(registryPath, {});
  Source folder;
  folder.id = "mac-messages";
  folder.owner = kOwner;
  folder.path = messagesFolder;
  folder.format = SourceFormat::macosMessagesFolder;
  folder.label = std::string("Messages folder (sample)");
  registry.add(folder);
  registry.save();

  std::printf("sample home:     %s\n", home.c_str());
  std::printf("Messages folder: %s (%lld messages in %lld conversations, %lld attachments)\n", messagesFolder.c_str(),
              static_cast<long long>(macOut.messages), static_cast<long long>(macOut.chats),
              static_cast<long long>(macOut.attachments));
  std::printf("iPhone backup:   %s (%lld messages, udid %s)\n", phoneOut.folder.c_str(),
              static_cast<long long>(kPhoneMessages), kUdid);
  std::printf("source list:     %s (registers the Messages folder for owner \"%s\")\n", registryPath.c_str(), kOwner);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tessaly-make-sample <home folder> <sources.json>\n");
    return 2;
  }
  try {
    return run(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessaly-make-sample: %s\n", e.what());
    return 1;
  }
}
