// What deletion verdicts cost now that they read the sources: a Messages
// folder of generated messages (one in fifty with an attachment) and a copy
// of it, both registered and archived, each judged against what the other
// holds now. The floor is the archiving read of the two sources (every
// column, attachments, integrity check), measured in the same run; the
// verdicts (guids and texts, each looked up in the archive with its text and
// in the other source's) may take at most that plus 10 %.
//
//   bench_verdict_bench [messages]     default: 300000

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/DeletionSafetyAnalyzer.h"
#include "common/Path.h"
#include "ingest/ChatDBReader.h"
#include "store/VorpStore.h"
#include "support/MessagesFixture.h"

using namespace tessaly;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t messages = argc > 1 ? std::atoll(argv[1]) : 300000;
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
  return ratio <= 1.10 ? 0 : 3;
}
