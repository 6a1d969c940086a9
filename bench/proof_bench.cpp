// Proofs at scale: the manifest of an owner with (by default) 1,000,000
// messages, generated and verified; the canonical JSON export of a
// 100,000-message conversation; the PDF of a 5,000-message conversation and
// of a 300,000-message one built in memory; the PDFs of single long messages.
// Each figure is printed with its floor measured in the same run and the
// ratio to it:
//   - manifest: sha256sum over a file holding the same record bytes the chain
//     hashes (0x1E and the record, one after the other);
//   - export: reading the conversation's rows with one plain SELECT;
//   - a sealed export's check of the manifest: what it adds to the same
//     export unsealed, against one reading and verification of the manifest;
//   - PDF: the same export written as JSON (no layout at all); for the long
//     PDF the target is at most 30 s and 200 MiB of growth.
// Peak memory of each step is the growth of the resident set (VmHWM, reset
// before the step through /proc/self/clear_refs).
//
//   bench_proof_bench [messages] [export messages] [pdf messages] [long pdf messages]
//   bench_proof_bench long-messages
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "common/Path.h"
#include "proof/ConversationExporter.h"
#include "proof/ConversationPdf.h"
#include "proof/SealedExport.h"
#include "proof/VorpManifest.h"
#include "store/VorpStore.h"
#include "support/TempDir.h"

namespace {

using namespace tessaly;
using Clock = std::chrono::steady_clock;

const std::string owner = "bench";
const std::string bigKey = "+15550000000";
const std::string pdfKey = "+15550000001";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// A size line of /proc/self/status ("VmHWM:", the peak since the last
// reset, or "VmRSS:"), in MB.
double statusMB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + field.size()) / 1024.0;
  }
  return 0;
}

void fill(VorpStore& store, int64_t total, int64_t exportCount, int64_t pdfCount) {
  std::vector<VorpMessage> batch;
  for (int64_t i = 0; i < total; ++i) {
    VorpMessage m;
    char guid[48];
    std::snprintf(guid, sizeof guid, "%08llX-0000-4000-8000-%012llX", static_cast<unsigned long long>(i * 2654435761ULL % 4294967296ULL),
                  static_cast<unsigned long long>(i));
    m.guid = guid;
    m.owner = owner;
    m.text = "message number " + std::to_string(i) + " with some ordinary words in it, \xC3\xA9t\xC3\xA9";
    m.date = TimePoint{1500000000.0 + static_cast<double>(i) * 37};
    m.rawDate = 500000000000000000LL + i;
    m.isFromMe = i % 3 == 0;
    m.handle = i < exportCount ? bigKey : i < exportCount + pdfCount ? pdfKey : "+1555" + std::to_string(1000 + i % 5000);
    m.chatIdentifier = m.handle;
    m.seenIn = {i % 2 == 0 ? "mac" : "phone"};
    batch.push_back(std::move(m));
    if (batch.size() == 5000) {
      store.mergeBatch(batch);
      batch.clear();
    }
  }
  if (!batch.empty()) store.mergeBatch(batch);
}

// The bytes the chain hashes, written to a file for sha256sum; returns the
// seconds sha256sum takes over it.
double sha256sumFloor(VorpStore& store, const std::string& path) {
  {
    std::ofstream out(path, std::ios::binary);
    store.forEachMessageInManifestOrder(owner, [&](const VorpStore::ManifestRow& row) {
      out << '\x1e' << VorpManifest::canonicalRecord(row);
    });
  }
  const auto start = Clock::now();
  if (std::system(("sha256sum '" + path + "' > /dev/null").c_str()) != 0) std::fprintf(stderr, "sha256sum failed\n");
  return secondsSince(start);
}

double plainSelectSeconds(VorpStore& store, const std::string& key) {
  const auto start = Clock::now();
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(store.db(),
                     "SELECT guid, owner, text, date, handle, chat_display_name, seen_in, is_from_me FROM message "
                     "WHERE owner = ? AND chat_identifier = ? ORDER BY date, guid;",
                     -1, &s, nullptr);
  sqlite3_bind_text(s, 1, owner.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 2, key.c_str(), -1, SQLITE_TRANSIENT);
  size_t bytes = 0;
  while (sqlite3_step(s) == SQLITE_ROW) bytes += static_cast<size_t>(sqlite3_column_bytes(s, 2));
  sqlite3_finalize(s);
  if (bytes == 0) std::fprintf(stderr, "empty conversation\n");
  return secondsSince(start);
}

// A gathered conversation built in memory, like the archive's messages: a
// third from the owner, every message with one source.
ConversationExport syntheticConversation(int64_t count) {
  ConversationExport c;
  c.owner = owner;
  c.conversationKey = c.title = "+15550000002";
  c.participants.push_back(ExportParticipant{"+15550000002", "+15550000002"});
  c.messages.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    ExportedMessage m;
    char guid[48];
    std::snprintf(guid, sizeof guid, "%08llX-0000-4000-8000-%012llX",
                  static_cast<unsigned long long>(i * 2654435761ULL % 4294967296ULL),
                  static_cast<unsigned long long>(i));
    m.guid = guid;
    m.date = TimePoint{1500000000.0 + static_cast<double>(i) * 37};
    m.isFromMe = i % 3 == 0;
    m.senderName = m.isFromMe ? "Me" : "+15550000002";
    m.senderHandle = m.isFromMe ? owner : "+15550000002";
    m.text = "message number " + std::to_string(i) + " with some ordinary words in it, \xC3\xA9t\xC3\xA9";
    m.sources = {i % 2 == 0 ? "mac" : "phone"};
    c.messages.push_back(std::move(m));
  }
  return c;
}

// One message holding `text`, as a pasted blob arrives.
ConversationExport oneMessage(std::string text) {
  ConversationExport c = syntheticConversation(1);
  c.messages[0].text = std::move(text);
  return c;
}

// A PDF's time grows with the length of a message, not its square: one
// word of 25,000 to 200,000 characters, and 10,000 to 30,000 short lines,
// each in one message. The floor is the same message written as JSON.
void longMessages(const ConversationExporter& exporter) {
  const auto render = [&](const std::string& what, std::string text) {
    const ConversationExport c = oneMessage(std::move(text));
    auto start = Clock::now();
    const std::string json = exporter.json(c);
    const double floor = secondsSince(start);
    start = Clock::now();
    const std::string pdf = exporter.pdf(c, TimePoint::now(), "bench");
    const double seconds = secondsSince(start);
    std::printf("PDF of one message, %s: %.2f s (%.1f MB); floor as JSON %.4f s\n", what.c_str(), seconds,
                static_cast<double>(pdf.size()) / 1e6, floor);
    return seconds;
  };
  double previous = 0;
  for (const size_t characters : {25000, 50000, 100000, 200000}) {
    const double seconds = render("one word of " + std::to_string(characters) + " characters",
                                  std::string(characters, 'x'));
    if (previous > 0) std::printf("  ratio to half the length: %.2f   target near 2, not 4\n", seconds / previous);
    previous = seconds;
  }
  previous = 0;
  for (const int lineCount : {10000, 20000, 30000}) {
    std::string text;
    for (int i = 0; i < lineCount; ++i) text += "line " + std::to_string(i) + "\n";
    const double seconds = render(std::to_string(lineCount) + " lines", std::move(text));
    if (previous > 0) std::printf("  ratio to the one before: %.2f\n", seconds / previous);
    previous = seconds;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // "long-messages" measures only the PDFs of single long messages.
  if (argc > 1 && std::string(argv[1]) == "long-messages") {
    test::TempDir dir;
    auto store = std::make_shared<VorpStore>(dir.file("vorp.db"));
    longMessages(ConversationExporter(store, owner, std::nullopt, nullptr, ExportTimeZone::fixedOffset(0)));
    return 0;
  }
  const int64_t total = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const int64_t exportCount = argc > 2 ? std::atoll(argv[2]) : 100000;
  const int64_t pdfCount = argc > 3 ? std::atoll(argv[3]) : 5000;
  const int64_t longPdfCount = argc > 4 ? std::atoll(argv[4]) : 300000;

  tessaly::test::TempDir dir;
  const std::string storePath = Path::join(Path::join(dir.path(), owner), "vorp.db");
  auto store = std::make_shared<VorpStore>(storePath);
  auto start = Clock::now();
  fill(*store, total, exportCount, pdfCount);
  std::printf("archive: %lld messages built in %.1f s\n", static_cast<long long>(total), secondsSince(start));

  // Manifest.
  start = Clock::now();
  const VorpManifest::File manifest = VorpManifest::generate(*store, owner, TimePoint::now(), 1000);
  const double generate = secondsSince(start);
  start = Clock::now();
  const VorpManifest::VerificationResult result = VorpManifest::verify(*store, manifest);
  const double verify = secondsSince(start);
  const double floor = sha256sumFloor(*store, dir.file("records.bin"));
  start = Clock::now();
  int64_t walked = 0;
  store->forEachMessageInManifestOrder(owner, [&](const VorpStore::ManifestRow&) { ++walked; });
  const double walk = secondsSince(start);
  const double n = static_cast<double>(manifest.messageCount);
  std::printf("manifest generate: %.0f msgs/s (%.2f s)   target >= 500000/s\n", n / generate, generate);
  std::printf("manifest verify:   %.0f msgs/s (%.2f s), verdict %s\n", n / verify, verify,
              VorpManifest::rawValue(result.verdict).c_str());
  std::printf("floor sha256sum over the record bytes: %.0f msgs/s (%.2f s); ratio generate/floor %.1fx, "
              "verify/floor %.1fx\n",
              n / floor, floor, generate / floor, verify / floor);
  std::printf("for comparison, VorpStore::forEachMessageInManifestOrder alone (no hashing): %.0f msgs/s (%.2f s)\n",
              static_cast<double>(walked) / walk, walk);

  // A sealed export checks the owner's manifest before its head goes into
  // the seal: what that adds to an export, against one reading and
  // verification of the manifest (its target: no more than that).
  {
    const std::string root = dir.path();
    VorpManifest::write(manifest, VorpManifest::path(root, owner));
    start = Clock::now();
    const std::optional<VorpManifest::File> read = VorpManifest::read(VorpManifest::path(root, owner));
    (void)VorpManifest::verify(*store, *read);
    const double checkFloor = secondsSince(start);
    SealedExport::Request request;
    request.destinationRoot = root;
    request.owner = owner;
    request.conversationKey = pdfKey;
    request.format = ExportFormat::json;
    request.exportPath = dir.file("sealed.json");
    request.guarded = OutputGuard::Archive{root, {owner}, {}};
    request.timeZone = ExportTimeZone::fixedOffset(0);
    request.appVersion = "bench";
    start = Clock::now();
    const SealedExport::Outcome sealed = SealedExport::write(request, SealedExport::Anchoring());
    const double sealedSeconds = secondsSince(start);
    const ConversationExporter unchecked(store, owner, std::nullopt, nullptr, ExportTimeZone::fixedOffset(0));
    start = Clock::now();
    (void)unchecked.write(pdfKey, ExportFormat::json, dir.file("unchecked.json"), TimePoint::now(), "bench");
    const double uncheckedSeconds = secondsSince(start);
    const double added = sealedSeconds - uncheckedSeconds;
    std::printf("sealed export of %lld messages with the manifest check: %.2f s (head %s); the same export "
                "unsealed: %.2f s\n",
                static_cast<long long>(sealed.messages), sealedSeconds, sealed.seal.manifestHead ? "sealed" : "NONE",
                uncheckedSeconds);
    std::printf("  the check adds %.2f s; floor one manifest read and verification %.2f s; ratio %.2f   target <= 1\n",
                added, checkFloor, added / checkFloor);
  }

  // JSON export.
  const ConversationExporter exporter(store, owner, std::nullopt, nullptr, ExportTimeZone::fixedOffset(0));
  const double before = statusMB("VmRSS:");
  resetPeak();
  start = Clock::now();
  const ConversationExporter::Written written =
      exporter.write(bigKey, ExportFormat::json, dir.file("big.json"), TimePoint::now(), "bench");
  const double exportSeconds = secondsSince(start);
  const double exportPeak = statusMB("VmHWM:") - before;
  const double selectFloor = plainSelectSeconds(*store, bigKey);
  start = Clock::now();
  const ConversationExport gathered = exporter.gather(bigKey);
  const double gatherSeconds = secondsSince(start);
  start = Clock::now();
  const std::string rendered = exporter.json(gathered);
  const double renderSeconds = secondsSince(start);
  std::printf("JSON export: %zu messages, %.1f MB, %.2f s, peak +%.0f MB   target < 2 s, < 300 MB\n",
              written.exported.messages.size(), static_cast<double>(written.bytes.size()) / 1e6, exportSeconds,
              exportPeak);
  std::printf("  of which gathering %.2f s (pages of the store), rendering %.2f s\n", gatherSeconds, renderSeconds);
  std::printf("floor plain SELECT of the rows: %.2f s; ratio %.1fx\n", selectFloor, exportSeconds / selectFloor);

  // PDF.
  start = Clock::now();
  const ConversationExport pdfConversation = exporter.gather(pdfKey);
  const std::string jsonBytes = exporter.json(pdfConversation);
  const double pdfFloor = secondsSince(start);
  start = Clock::now();
  const ConversationExporter::Written pdf =
      exporter.write(pdfKey, ExportFormat::pdf, dir.file("small.pdf"), TimePoint::now(), "bench");
  const double pdfSeconds = secondsSince(start);
  std::printf("PDF export: %zu messages, %.1f MB, %.2f s   target < 5 s\n", pdf.exported.messages.size(),
              static_cast<double>(pdf.bytes.size()) / 1e6, pdfSeconds);
  std::printf("floor the same conversation gathered and written as JSON: %.3f s; ratio %.0fx\n", pdfFloor,
              pdfSeconds / pdfFloor);

  // A long conversation rendered as a PDF, every message of it, with memory
  // bounded by the page: the growth of the resident set while it renders,
  // the finished document's bytes included.
  const ConversationExport longConversation = syntheticConversation(longPdfCount);
  start = Clock::now();
  const std::string longJson = exporter.json(longConversation);
  const double longFloor = secondsSince(start);
  const double longBefore = statusMB("VmRSS:");
  resetPeak();
  start = Clock::now();
  const std::clock_t cpuStart = std::clock();
  const std::string longPdf = exporter.pdf(longConversation, TimePoint::now(), "bench");
  const double longSeconds = secondsSince(start);
  // Processor time too: on a busy machine the wall clock says more about
  // the neighbours than about the rendering.
  const double longCpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  const double longPeak = statusMB("VmHWM:") - longBefore;
  std::printf("long PDF: %zu messages, %.1f MB, %.1f s (%.1f s of processor time), peak +%.0f MB   target <= 30 s, "
              "<= 200 MiB\n",
              longConversation.messages.size(), static_cast<double>(longPdf.size()) / 1e6, longSeconds, longCpu,
              longPeak);
  std::printf("floor the same conversation written as JSON: %.2f s (%.1f MB); ratio %.0fx\n", longFloor,
              static_cast<double>(longJson.size()) / 1e6, longSeconds / longFloor);
  longMessages(exporter);
  return 0;
}
