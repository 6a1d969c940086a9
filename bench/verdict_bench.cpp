// What deletion verdicts cost now that they read the sources: a Messages
// folder of generated messages (one in fifty with an attachment) and a copy
// of it, both registered and archived, each judged against what the other
// holds now. The floor is the archiving read of the two sources (every
// column, attachments, integrity check), measured in the same run; the
// verdicts (guids and texts, each looked up in the archive with its text and
// in the other source's) may take at most that plus 10 %.
//
// Then the deletion report as a user asks for it: two copies of a Messages
// folder (100,000 messages, 20,000 attachment files) archived with their
// attachments, so that both are safe and every file is compared by its
// bytes, and every archived object they lean on is hashed. Its floor is a
// nothing-new archiving run plus one read of both folders' files and of the
// archived objects, best of three each; the report may take at most 20 %
// more.
//
//   bench_verdict_bench [messages] [report messages] [report attachments]
//                                      defaults: 300000 100000 20000
//                                      (messages 0: the deletion report alone)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fstream>

#include "analysis/DeletionSafetyAnalyzer.h"
#include "common/Path.h"
#include "ingest/ChatDBReader.h"
#include "ingest/ChatMembersReader.h"
#include "ingest/IngesterRegistry.h"
#include "run/VorpEngine.h"
#include "store/ReadOnlyDatabase.h"
#include "store/VorpStore.h"
#include "support/ArchiveRunTest.h"
#include "support/MessagesFixture.h"

using namespace tessaly;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads every byte of every file below `folder`; the bytes read.
int64_t readAll(const std::string& folder) {
  int64_t bytes = 0;
  // A report of no attachments has no files folder at all.
  if (!std::filesystem::exists(folder)) return bytes;
  std::vector<char> buffer(1 << 16);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
      bytes += in.gcount();
  }
  return bytes;
}

// The deletion report over two archived copies against its floor; the
// ratio.
double reportAgainstFloor(int64_t messages, int64_t attachments) {
  std::string folder = (std::filesystem::temp_directory_path() / "tessaly-report-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) std::exit(1);
  const std::string source = Path::join(folder, "Messages");
  fixture::MessagesDatabaseOptions options;
  options.messageCount = messages;
  options.conversationCount = 50;
  options.attachmentCount = attachments;
  options.attachmentBytes = 512;
  options.attachmentFilesFolder = Path::join(source, "Attachments");
  options.attachmentPathPrefix = "~/Library/Messages/Attachments";
  std::filesystem::create_directories(source);
  fixture::generateMessagesDatabase(Path::join(source, "chat.db"), options);
  const std::string copy = Path::join(folder, "Messages copy");
  std::filesystem::copy(source, copy, std::filesystem::copy_options::recursive);

  auto registry = std::make_shared<SourceRegistry>(Path::join(folder, "sources.json"), std::vector<Source>{});
  registry->add(test::makeSource("mac", "owner", source, SourceFormat::macosMessagesFolder));
  registry->add(test::makeSource("copy", "owner", copy, SourceFormat::macosMessagesFolder));
  registry->save();
  VorpEngine engine(registry, Path::join(folder, "archive"), IngesterRegistry::standard(), nullptr, {});
  VorpEngine::RunOptions run;
  run.copyAttachments = true;
  run.persist = true;
  engine.run(run);

  double floor = 0;
  {
    double nothingNew = 1e9;
    double reading = 1e9;
    for (int i = 0; i < 3; ++i) {
      auto start = std::chrono::steady_clock::now();
      engine.run(run);
      nothingNew = std::min(nothingNew, secondsSince(start));
      start = std::chrono::steady_clock::now();
      readAll(Path::join(source, "Attachments"));
      readAll(Path::join(copy, "Attachments"));
      readAll(Path::join(folder, "archive/owner/attachments/objects"));
      reading = std::min(reading, secondsSince(start));
    }
    floor = nothingNew + reading;
    std::printf("deletion report floor: nothing-new run %.2f s + one read of both folders' files and the objects "
                "%.2f s = %.2f s\n",
                nothingNew, reading, floor);
  }
  double seconds = 1e9;
  DeletionSafetyReport report;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    report = engine.deletionSafety(false);
    seconds = std::min(seconds, secondsSince(start));
  }
  std::filesystem::remove_all(folder);
  for (const SourceDeletionReport& r : report.sources)
    std::printf("  %s: %s (%lld messages, %lld attachments)\n", r.sourceID.c_str(),
                DeletionVerdicts::rawValue(r.verdict).c_str(), static_cast<long long>(r.messagesInSource),
                static_cast<long long>(r.attachmentsInSource));
  for (const SourceDeletionReport& r : report.sources)
    if (r.verdict != DeletionVerdict::safeToDelete) {
      std::fprintf(stderr, "the copies were not both safe, so not every file was compared by its bytes\n");
      std::exit(1);
    }
  const double ratio = seconds / floor;
  std::printf("deletion report (%lld messages, %lld attachment files in each of two copies): %.2f s; ratio %.2f "
              "(allowed 1.20)\n",
              static_cast<long long>(messages), static_cast<long long>(attachments), seconds, ratio);
  return ratio;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t messages = argc > 1 ? std::atoll(argv[1]) : 300000;
  const int64_t reportMessages = argc > 2 ? std::atoll(argv[2]) : 100000;
  const int64_t reportAttachments = argc > 3 ? std::atoll(argv[3]) : 20000;
  if (messages == 0) return reportAgainstFloor(reportMessages, reportAttachments) <= 1.2 ? 0 : 3;
  std::string folder = (std::filesystem::temp_directory_path() / "tessaly-verdict-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;

  fixture::MessagesDatabaseOptions options;
  options.messageCount = messages;
  options.attachmentCount = messages / 50;
  options.conversationCount = 50;
  const std::string source = Path::join(folder, "Messages");
  fixture::generateMessagesFolder(source, options);
  const std::string copy = Path::join(folder, "Messages copy");
  std::filesystem::copy(source, copy, std::filesystem::copy_options::recursive);

  // The archive holds every message and attachment row, named by both.
  const std::string archive = Path::join(folder, "archive/bench/vorp.db");
  {
    VorpStore store(archive);
    std::vector<VorpMessage> batch;
    std::vector<VorpAttachment> attachments;
    ChatDBReader().readStreaming(
        Path::join(source, "chat.db"), "mac", "bench", std::nullopt, std::nullopt,
        [&](VorpMessage m) {
          m.seenIn.push_back("copy");
          batch.push_back(std::move(m));
          if (batch.size() == 5000) {
            store.mergeBatch(batch);
            batch.clear();
          }
        },
        [&](VorpAttachment a) { attachments.push_back(std::move(a)); });
    store.mergeBatch(batch);
    store.mergeBatch(attachments);
    // And who is in each chat, as a night keeps it.
    ReadOnlyDatabase db(Path::join(source, "chat.db"));
    std::vector<ChatMembers> lists;
    for (ChatMembersReader::Chat& chat : ChatMembersReader::read(db)) lists.push_back(std::move(chat.members));
    store.keepChatMembers("bench", lists, "", "mac", std::nullopt);
  }

  // The floor: the archiving read of both sources whole, best of three.
  double floor = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& read : {source, copy})
      ChatDBReader().readStreaming(Path::join(read, "chat.db"), "mac", "bench", std::nullopt, std::nullopt,
                                   [](VorpMessage) {}, [](VorpAttachment) {});
    floor = std::min(floor, secondsSince(start));
  }

  Source mac;
  mac.id = "mac";
  mac.owner = "bench";
  mac.path = source;
  Source copied = mac;
  copied.id = "copy";
  copied.path = copy;
  const SourceRegistry registry(Path::join(folder, "sources.json"), {mac, copied});
  double verdict = 1e9;
  DeletionSafetyReport report;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    report = DeletionSafetyAnalyzer().analyze(
        registry, [&](const std::string&) { return std::make_shared<VorpStore>(archive, VorpStore::OpenMode::inspect); },
        [&](const std::string&) { return AttachmentStore(Path::join(folder, "archive/bench/attachments")); },
        std::nullopt, false);
    verdict = std::min(verdict, secondsSince(start));
  }
  std::filesystem::remove_all(folder);

  const double ratio = verdict / floor;
  std::printf("two sources of %lld messages, %lld attachments each\n", static_cast<long long>(messages),
              static_cast<long long>(messages / 50));
  for (const SourceDeletionReport& r : report.sources)
    std::printf("  %s: %s (%lld in source, %lld in vorp, %lld unique to it)\n", r.sourceID.c_str(),
                DeletionVerdicts::rawValue(r.verdict).c_str(), static_cast<long long>(r.messagesInSource),
                static_cast<long long>(r.messagesInVorp), static_cast<long long>(r.messagesUniqueToSource));
  std::printf("archiving read (floor): %.2f s; verdict: %.2f s; ratio %.2f (allowed 1.10)\n", floor, verdict, ratio);
  const double reportRatio = reportAgainstFloor(reportMessages, reportAttachments);
  return ratio <= 1.10 && reportRatio <= 1.2 ? 0 : 3;
}
