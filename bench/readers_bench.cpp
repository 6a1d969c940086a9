// Streaming rate of the Messages database reader over generated chat.db
// files (one message in fifty with an attachment), with the peak memory of
// the reading process. Each read runs in a child process, so its peak memory
// is its own and not the generator's.
//
// Printed per size: the whole read's rate against its floor of 400,000
// rows/s and the ratio; the message pass alone; the integrity check's cost
// (part of every read); and, measured in the same run, a plain SQLite scan
// of the message rows and the old attachment statement (which repeated the
// message statement as an IN subquery), for comparison.
//
//   bench_readers_bench [messages ...]     default: 100000 1000000

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/PlatformPaths.h"
#include "common/Path.h"
#include "ingest/ChatDBReader.h"
#include "store/ReadOnlyDatabase.h"
#include "support/MessagesFixture.h"

using namespace tessaly;

namespace {

struct Figures {
  int64_t messages = 0;
  int64_t attachments = 0;
  int64_t textBytes = 0;
  double seconds = 0;
  double messagePassSeconds = 0;  // until the last message was delivered
  long messagePassPeakKiB = 0;    // peak memory when the first attachment arrives
  double quickCheckSeconds = 0;
  double scanSeconds = 0;           // plain SQLite: step every message row in date order
  double oldAttachmentSeconds = 0;  // the old attachment statement alone
};

constexpr double kFloorRowsPerSecond = 400000;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Steps a statement to its end on an immutable connection; seconds taken.
double stepAll(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  const std::string uri = ReadOnlyDatabase::immutableURI(path);
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) return -1;
  sqlite3_stmt* stmt = nullptr;
  const auto start = std::chrono::steady_clock::now();
  int64_t bytes = 0;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) bytes += sqlite3_column_bytes(stmt, 0) + sqlite3_column_bytes(stmt, 1);
  }
  const double seconds = secondsSince(start);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return bytes >= 0 ? seconds : -1;
}

long peakKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

Figures readOnce(const std::string& path) {
  Figures f;
  int64_t delivered = 0;
  const auto start = std::chrono::steady_clock::now();
  const IngestStats stats = ChatDBReader().readStreaming(
      path, "bench", "owner", std::nullopt, std::nullopt,
      [&](VorpMessage m) {
        f.textBytes += m.text ? static_cast<int64_t>(m.text->size()) : 0;
        f.messagePassSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if ((++delivered & 0xFFFF) == 0) f.messagePassPeakKiB = peakKiB();
      },
      [&](VorpAttachment) {});
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.messages = stats.messagesRead;
  f.attachments = stats.attachmentsRead;

  auto t = std::chrono::steady_clock::now();
  ReadOnlyDatabase(path).quickCheck();
  f.quickCheckSeconds = secondsSince(t);
  f.scanSeconds = stepAll(path, "SELECT guid, text, date FROM message ORDER BY date");
  ChatDBReader::Schema schema{ReadOnlyDatabase(path).columns("message"), true, true};
  f.oldAttachmentSeconds = stepAll(
      path,
      "SELECT DISTINCT a.guid, a.filename, a.mime_type, a.total_bytes, a.transfer_name, m.guid AS message_guid "
      "FROM attachment a JOIN message_attachment_join maj ON maj.attachment_id = a.ROWID "
      "JOIN message m ON m.ROWID = maj.message_id WHERE m.guid IN (SELECT guid FROM (" +
          ChatDBReader::messageStatement(schema, std::nullopt, std::nullopt) + "))");
  return f;
}

// Reads the file once so that every run starts from the operating system's
// file cache, without a first read's memory counting in this process.
void warmFileCache(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return;
  std::vector<char> buf(1 << 20);
  while (std::fread(buf.data(), 1, buf.size(), file) > 0) {
  }
  std::fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
  if (sizes.empty()) sizes = {100000, 1000000};

  std::string folder = Path::join(PlatformPaths::temporaryFolder(), "tessaly-readers-bench-XXXXXX");
  std::vector<char> buf(folder.begin(), folder.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return 1;
  folder = buf.data();

  std::printf("%10s %11s %9s %9s %9s %9s %6s %13s %11s %10s %10s %11s %15s %14s\n", "messages", "attachments",
              "seconds", "msg pass", "rows/s", "floor", "ratio", "msg-pass r/s", "attach (s)", "check (s)", "scan (s)",
              "old att (s)", "msg-pass (MiB)", "peak RSS (MiB)");
  for (int64_t n : sizes) {
    const std::string path = Path::join(folder, "chat-" + std::to_string(n) + ".db");
    fixture::MessagesDatabaseOptions options;
    options.messageCount = n;
    options.conversationCount = 200;
    options.attachmentCount = n / 50;  // one message in fifty carries an attachment
    const auto t0 = std::chrono::steady_clock::now();
    fixture::generateMessagesDatabase(path, options);
    const double generated = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "generated %lld messages in %.1f s\n", static_cast<long long>(n), generated);

    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return 1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipeFds[0]);
      warmFileCache(path);
      const Figures f = readOnce(path);
      if (::write(pipeFds[1], &f, sizeof f) != sizeof f) ::_exit(2);
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    Figures f;
    const bool got = ::read(pipeFds[0], &f, sizeof f) == sizeof f;
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "read failed\n");
      return 1;
    }
    const double rate = static_cast<double>(f.messages) / f.seconds;
    std::printf("%10lld %11lld %9.3f %9.3f %9.0f %9.0f %6.2f %13.0f %11.3f %10.3f %10.3f %11.3f %15.1f %14.1f\n",
                static_cast<long long>(f.messages), static_cast<long long>(f.attachments), f.seconds,
                f.messagePassSeconds, rate, kFloorRowsPerSecond, rate / kFloorRowsPerSecond,
                static_cast<double>(f.messages) / f.messagePassSeconds, f.seconds - f.messagePassSeconds,
                f.quickCheckSeconds, f.scanSeconds, f.oldAttachmentSeconds,
                static_cast<double>(f.messagePassPeakKiB) / 1024.0, static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::fflush(stdout);
    FileSystem::removeAll(path);
  }
  FileSystem::removeAll(folder);
  return 0;
}
