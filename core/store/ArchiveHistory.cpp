#include "store/ArchiveHistory.h"

#include <optional>

#include "store/ReadOnlyDatabase.h"

namespace tessaly::ArchiveHistory {
namespace {

// The tables whose rows a run only adds, with the columns that name a row.
struct Table {
  const char* name;
  const char* sameRow;
};
constexpr Table grown[] = {
    {"message", "m.guid = e.guid"},
    {"attachment", "m.guid = e.guid"},
    {"message_version", "m.guid = e.guid AND m.digest = e.digest"},
    {"ingest_run", "m.id = e.id AND m.started_at IS e.started_at AND m.source_id IS e.source_id"},
    {"message_attachment", "m.message_guid = e.message_guid AND m.attachment_guid = e.attachment_guid"},
    {"chat_member_version", "m.owner = e.owner AND m.chat_identifier = e.chat_identifier AND m.digest = e.digest"},
};

// What a row holds beyond its name: a column whose non-empty value the
// other file must hold for the same row. A message's text may be replaced by
// a source's other one, but never emptied. A stored file's hash is the only
// way to it in the attachment store: another hash names other bytes, so only
// the same one holds it (a later whole copy of a file stored short is then
// taken as not held, and its kept copy stays rather than being replaced).
struct Held {
  const char* table;
  const char* column;
  const char* sameValue;
};
constexpr Held held[] = {
    {"message", "text", "m.guid = e.guid AND length(m.text) > 0"},
    {"attachment", "content_hash", "m.guid = e.guid AND m.content_hash = e.content_hash"},
};

}  // namespace

bool holdsAllOf(const std::string& archive, const std::string& earlier) {
  try {
    ReadOnlyDatabase file(archive, ReadOnlyDatabase::OpenMode::privateCopy);
    file.query("ATTACH DATABASE ? AS earlier;", {earlier}, {});
    const auto has = [&](const char* schema, const char* table) {
      return file
                 .scalarString(std::string("SELECT name FROM ") + schema +
                                   ".sqlite_master WHERE type = 'table' AND name = ?;",
                               {table})
                 .has_value();
    };
    const auto hasColumn = [&](const char* schema, const char* table, const char* column) {
      return file.scalarString("SELECT name FROM pragma_table_info(?, ?) WHERE name = ?;", {table, schema, column})
          .has_value();
    };
    for (const Table& t : grown) {
      if (!has("earlier", t.name)) continue;
      const std::string name(t.name);
      if (!has("main", t.name)) {
        if (file.scalarInt("SELECT EXISTS (SELECT 1 FROM earlier." + name + ");").value_or(1) != 0) return false;
        continue;
      }
      const std::optional<int64_t> lacking =
          file.scalarInt("SELECT EXISTS (SELECT 1 FROM earlier." + name + " e WHERE NOT EXISTS (SELECT 1 FROM main." +
                         name + " m WHERE " + t.sameRow + "));");
      if (lacking.value_or(1) != 0) return false;
    }
    // A column the earlier file lacks holds nothing; one this file lacks
    // holds none of the earlier's values.
    for (const Held& h : held) {
      if (!has("earlier", h.table) || !hasColumn("earlier", h.table, h.column)) continue;
      const std::string table(h.table);
      const std::string valued = "SELECT 1 FROM earlier." + table + " e WHERE length(e." + h.column + ") > 0";
      const std::string lackingSQL =
          has("main", h.table) && hasColumn("main", h.table, h.column)
              ? valued + " AND NOT EXISTS (SELECT 1 FROM main." + table + " m WHERE " + h.sameValue + ")"
              : valued;
      if (file.scalarInt("SELECT EXISTS (" + lackingSQL + ");").value_or(1) != 0) return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tessaly::ArchiveHistory
