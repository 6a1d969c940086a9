#include "analysis/ArchiveLookup.h"

#include <string_view>

#include "records/VorpError.h"

namespace tessaly {
namespace {

// Each element of a comma-separated source list (empty pieces skipped).
template <typename Each>
void forEachElement(std::string_view list, Each each) {
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    const size_t end = comma == std::string_view::npos ? list.size() : comma;
    if (end > start) each(list.substr(start, end - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

// Steps a bound lookup: the first column of its row, or nothing found.
template <typename Row>
std::optional<Row> lookUp(SqliteStatement& s, sqlite3* db, const std::string& guid, const char* what) {
  if (!s.ok()) throw VorpError::sqlite(std::string(what) + " prepare: " + sqliteMessage(db));
  s.reset();
  s.bind(1, std::string_view(guid));
  const int rc = s.step();
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) throw VorpError::sqlite(std::string(what) + " step: " + sqliteMessage(db));
  return Row{s.columnOptionalText(0)};
}

}  // namespace

ArchiveLookup::ArchiveLookup(VorpStore& store)
    : store_(store),
      message_(store.db(), "SELECT seen_in FROM message WHERE guid = ?;"),
      attachment_(store.db(), "SELECT content_hash FROM attachment WHERE guid = ?;") {}

std::optional<ArchiveLookup::ArchivedMessage> ArchiveLookup::message(const std::string& guid) {
  return lookUp<ArchivedMessage>(message_, store_.db(), guid, "message lookup");
}

std::optional<ArchiveLookup::ArchivedAttachment> ArchiveLookup::attachment(const std::string& guid) {
  return lookUp<ArchivedAttachment>(attachment_, store_.db(), guid, "attachment lookup");
}

bool ArchiveLookup::namesAnotherSource(const std::optional<std::string>& seenIn, const std::string& sourceID) {
  bool found = false;
  if (seenIn) forEachElement(*seenIn, [&](std::string_view id) { found = found || id != sourceID; });
  return found;
}

bool ArchiveLookup::namesSource(const std::optional<std::string>& seenIn, const std::string& sourceID) {
  bool found = false;
  if (seenIn) forEachElement(*seenIn, [&](std::string_view id) { found = found || id == sourceID; });
  return found;
}

}  // namespace tessaly
