// What a deletion verdict costs now that it reads the source: one Messages
// folder of generated messages (one in fifty with an attachment), archived
// and corroborated by a second source, judged on its own. The floor is the
// archiving read of the same source (every column, attachments, integrity
// check), measured in the same run; the verdict (guids only, each looked up
// in the archive) may take at most that plus 10 %.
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

  // The archive holds every message and attachment row, named by this
  // source and another one.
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

  // The floor: the archiving read of the whole source, best of three.
  double floor = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ChatDBReader().readStreaming(Path::join(source, "chat.db"), "mac", "bench", std::nullopt, std::nullopt,
                                 [](VorpMessage) {}, [](VorpAttachment) {});
    floor = std::min(floor, secondsSince(start));
  }

  Source mac;
  mac.id = "mac";
  mac.owner = "bench";
  mac.path = source;
  const SourceRegistry registry(Path::join(folder, "sources.json"), {mac});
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
  std::printf("source: %lld messages, %lld attachments; verdict %s (%lld in source, %lld in vorp)\n",
              static_cast<long long>(messages), static_cast<long long>(messages / 50),
              report.sources.empty() ? "none" : DeletionVerdicts::rawValue(report.sources[0].verdict).c_str(),
              static_cast<long long>(report.sources.empty() ? 0 : report.sources[0].messagesInSource),
              static_cast<long long>(report.sources.empty() ? 0 : report.sources[0].messagesInVorp));
  std::printf("archiving read (floor): %.2f s; verdict: %.2f s; ratio %.2f (allowed 1.10)\n", floor, verdict, ratio);
  return ratio <= 1.10 ? 0 : 3;
}
