#include "proof/VorpManifest.h"

#include <openssl/evp.h>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "platform/FileSystem.h"
#include "common/Digest.h"
#include "common/JsonWriter.h"
#include "common/Path.h"
#include "common/SqliteStatement.h"
#include "common/UnicodeText.h"
#include "crypto/CryptoError.h"
#include "records/VorpError.h"
#include "settings/ArchiveLayout.h"

namespace tessaly {
namespace VorpManifest {
namespace {

using Verdict = VerificationResult::Verdict;
using Divergence = VerificationResult::Divergence;

constexpr char kRecordSeparator = 0x1E;
constexpr std::string_view kArchiveEnds = "(no message at this position \xE2\x80\x94 the archive ends here)";

// SHA-256 with one context reused for every message: a million messages
// would otherwise fetch and free a digest context two million times.
class Sha256 {
 public:
  Sha256() : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), ctx_(EVP_MD_CTX_new()) {
    if (md_ == nullptr || ctx_ == nullptr) {
      release();
      throw CryptoError::fromOpenSsl("SHA-256");
    }
  }
  ~Sha256() { release(); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  using Out = std::array<uint8_t, 32>;

  // SHA-256 over the concatenation of the pieces.
  Out digest(std::initializer_list<std::string_view> pieces) {
    Out out{};
    unsigned int length = 0;
    bool ok = EVP_DigestInit_ex2(ctx_, md_, nullptr) == 1;
    for (const std::string_view piece : pieces) ok = ok && EVP_DigestUpdate(ctx_, piece.data(), piece.size()) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx_, out.data(), &length) == 1;
    if (!ok) throw CryptoError::fromOpenSsl("SHA-256");
    return out;
  }

 private:
  void release() {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
    ctx_ = nullptr;
    md_ = nullptr;
  }
  EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

// One message row as the chain reads it, pointing into the statement's
// current row (valid until the next step). Absent texts are empty views.
struct RowView {
  std::string_view guid;
  std::string_view owner;
  int64_t rawDate = 0;
  bool isFromMe = false;
  std::string_view handle;
  std::string_view chatIdentifier;
  std::string_view text;
};

// A record is the seven fields joined by NUL. A field that itself holds a
// NUL would make that join ambiguous, and cutting the field there would
// leave bytes every reader shows outside the chain. A row with a NUL in any
// field is therefore written as seven NULs (more than any plain record
// holds, so the two forms never meet) followed by each field as its length
// in decimal, ":" and its bytes. A row without a NUL keeps the plain record,
// so manifests made before stay valid. Returns whether the long form was
// written.
bool appendRecord(std::string& out, const RowView& row) {
  char date[24];
  const int dateLength = std::snprintf(date, sizeof date, "%lld", static_cast<long long>(row.rawDate));
  const std::string_view fields[] = {row.guid,
                                     row.owner,
                                     std::string_view(date, static_cast<size_t>(dateLength)),
                                     row.isFromMe ? "1" : "0",
                                     row.handle,
                                     row.chatIdentifier,
                                     row.text};
  out.clear();
  const bool holdsNul = std::any_of(std::begin(fields), std::end(fields),
                                    [](std::string_view f) { return f.find('\0') != std::string_view::npos; });
  if (!holdsNul) {
    for (size_t i = 0; i < std::size(fields); ++i) {
      if (i > 0) out.push_back('\0');
      out.append(fields[i]);
    }
    return false;
  }
  out.append(std::size(fields), '\0');
  for (const std::string_view field : fields) {
    out.append(std::to_string(field.size())).push_back(':');
    out.append(field);
  }
  return true;
}

// The column's text with every byte (a NUL included); NULL gives empty.
std::string_view columnText(sqlite3_stmt* s, int column) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  return p == nullptr ? std::string_view()
                      : std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(s, column)));
}

// Streams the owner's messages in manifest order (ascending guid, SQLite's
// byte order) on the store's connection; `row` returns false to stop early.
// The statement is finalised on every path.
//
// The rows are read from the table itself, never through an index: the
// archive's quick check does not hold an index against its table, and an
// index that lost a row, or one that covers the hashed columns with other
// values, would have the chain vouch for what the table does not hold.
template <typename RowFunction>
void walk(VorpStore& store, const std::string& owner, RowFunction&& row) {
  SqliteStatement s(store.db(),
                    "SELECT guid, owner, raw_date, is_from_me, handle, chat_identifier, text\n"
                    "FROM message NOT INDEXED\n"
                    "WHERE owner = ?\n"
                    "ORDER BY guid ASC;");
  if (!s.ok()) throw VorpError::sqlite("manifest scan prepare: " + sqliteMessage(store.db()));
  s.bind(1, std::string_view(owner));
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    sqlite3_stmt* st = s.get();
    RowView r;
    r.guid = columnText(st, 0);
    r.owner = columnText(st, 1);
    r.rawDate = sqlite3_column_int64(st, 2);
    r.isFromMe = sqlite3_column_int64(st, 3) == 1;
    r.handle = columnText(st, 4);
    r.chatIdentifier = columnText(st, 5);
    r.text = columnText(st, 6);
    if (!row(r)) return;
  }
  if (rc != SQLITE_DONE) throw VorpError::sqlite("manifest scan step: " + sqliteMessage(store.db()));
}

// The running chain: entry hash i from entry hash i-1 and record i.
class Chain {
 public:
  void append(const RowView& row) {
    holdsLongRecord_ = appendRecord(record_, row) || holdsLongRecord_;
    const std::string_view separator(&kRecordSeparator, 1);
    const std::string_view previous = started_ ? std::string_view(reinterpret_cast<const char*>(head_.data()), 32)
                                               : std::string_view();
    head_ = sha_.digest({previous, separator, record_});
    started_ = true;
  }
  std::string headHex() const { return started_ ? Digest::toHex(head_.data(), head_.size()) : std::string(); }
  // The entry digest of the record last appended.
  std::string entryDigest() { return digestOf(record_); }
  std::string digestOf(std::string_view record) {
    const Sha256::Out d = sha_.digest({record});
    return Digest::toHex(d.data(), entryDigestBytes);
  }
  const std::string& record() const { return record_; }
  // Whether a record appended so far was in the long form.
  bool holdsLongRecord() const { return holdsLongRecord_; }

 private:
  Sha256 sha_;
  Sha256::Out head_{};
  bool started_ = false;
  bool holdsLongRecord_ = false;
  std::string record_;
};

// The versions whose records this build computes (the same for both).
bool isUnderstood(int64_t version) { return version == formatVersion || version == longRecordFormatVersion; }

std::string digestOfRow(Chain& scratch, const RowView& row) {
  std::string record;
  appendRecord(record, row);
  return scratch.digestOf(record);
}

}  // namespace

std::string rawValue(Verdict verdict) {
  switch (verdict) {
    case Verdict::valid: return "valid";
    case Verdict::broken: return "broken";
    case Verdict::extended: return "extended";
    case Verdict::truncated: return "truncated";
    case Verdict::unsupported: return "unsupported";
  }
  return "unsupported";
}

std::optional<Verdict> verdictFromRawValue(std::string_view text) {
  for (const Verdict v : {Verdict::valid, Verdict::broken, Verdict::extended, Verdict::truncated, Verdict::unsupported}) {
    if (rawValue(v) == text) return v;
  }
  return std::nullopt;
}

std::string path(std::string_view destinationRoot, std::string_view owner) {
  return ArchiveLayout(std::string(destinationRoot)).manifestPath(owner);
}

std::string canonicalRecord(const VorpStore::ManifestRow& row) {
  RowView view;
  view.guid = row.guid;
  view.owner = row.owner;
  view.rawDate = row.rawDate;
  view.isFromMe = row.isFromMe;
  if (row.handle) view.handle = *row.handle;
  if (row.chatIdentifier) view.chatIdentifier = *row.chatIdentifier;
  if (row.text) view.text = *row.text;
  std::string out;
  appendRecord(out, view);
  return out;
}

File generate(VorpStore& store, const std::string& owner, TimePoint at, int64_t checkpointInterval) {
  Chain chain;
  std::vector<std::string> pending;
  int64_t count = 0;
  std::vector<File::Checkpoint> checkpoints;
  walk(store, owner, [&](const RowView& row) {
    chain.append(row);
    pending.push_back(chain.entryDigest());
    ++count;
    if (checkpointInterval > 0 && count % checkpointInterval == 0) {
      checkpoints.push_back(File::Checkpoint{count - 1, chain.headHex(), std::move(pending)});
      pending = {};
    }
    return true;
  });
  if (count > 0 && (checkpoints.empty() || checkpoints.back().position != count - 1))
    checkpoints.push_back(File::Checkpoint{count - 1, chain.headHex(), std::move(pending)});

  File f;
  // A manifest of plain records stays byte for byte what version 1 was; one
  // with a long record says so, so that a build knowing only the plain form
  // reads it as unsupported rather than computing another head.
  const bool holdsLong = chain.holdsLongRecord();
  f.formatVersion = holdsLong ? longRecordFormatVersion : formatVersion;
  f.algorithm = algorithm;
  f.construction = construction;
  f.canonicalRecordSpec = holdsLong ? longRecordSpec : canonicalRecordSpec;
  f.generatedAt = at;
  f.owner = owner;
  f.messageCount = count;
  f.vorpMessageCount = store.messageCount(owner);
  f.vorpAttachmentCount = store.attachmentCount(owner);
  f.chainHead = chain.headHex();
  f.checkpoints = std::move(checkpoints);
  f.checkpointInterval = checkpointInterval;
  f.caveat = standardCaveat;
  return f;
}

std::string encode(const File& manifest) { return JsonWriter::pretty(toJson(manifest, DateForm::iso8601)); }

File decode(std::string_view bytes) { return fromJson<File>(JsonRead::parse(bytes), DateForm::iso8601); }

void write(const File& manifest, const std::string& to) {
  const std::string folder = Path::parent(to);
  if (!folder.empty()) FileSystem::createFolders(folder, FileSystem::privateFolderMode);
  FileSystem::writeAtomically(to, encode(manifest), FileSystem::privateFileMode);
}

std::optional<File> read(const std::string& path) {
  if (!FileSystem::exists(path)) return std::nullopt;
  return decode(FileSystem::readFile(path));
}

namespace {

// Keeps the top-level scalars of a JSON object and those of the last object
// in its "checkpoints" list (what damage() looks at), and skips everything
// else nested.
class TopLevelScalars final : public nlohmann::json_sax<Json> {
 public:
  Json fields = Json::object();
  bool rootIsObject = false;
  // The last checkpoint's scalars; none when the list is empty or absent.
  std::optional<Json> lastCheckpoint;

  bool null() override { return keep(nullptr); }
  bool boolean(bool value) override { return keep(value); }
  bool number_integer(number_integer_t value) override { return keep(value); }
  bool number_unsigned(number_unsigned_t value) override { return keep(value); }
  bool number_float(number_float_t value, const string_t&) override { return keep(value); }
  bool string(string_t& value) override { return keep(value); }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (depth_ == 0) rootIsObject = true;
    if (depth_ == 2 && inCheckpoints_) lastCheckpoint = Json::object();
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 1) {
      inCheckpoints_ = key_ == "checkpoints";
      // A later "checkpoints" key replaces an earlier one, as in decode().
      if (inCheckpoints_) lastCheckpoint.reset();
    }
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    if (depth_ == 1) inCheckpoints_ = false;
    return true;
  }
  bool key(string_t& value) override {
    if (depth_ == 1) key_ = value;
    if (depth_ == 3 && inCheckpoints_) checkpointKey_ = value;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    throw JsonDecodeError(std::string("the data is not valid JSON (") + e.what() + ")");
  }

 private:
  template <typename T>
  bool keep(T value) {
    if (depth_ == 1) fields[key_] = std::move(value);
    if (depth_ == 3 && inCheckpoints_ && lastCheckpoint) (*lastCheckpoint)[checkpointKey_] = std::move(value);
    return true;
  }

  int depth_ = 0;
  std::string key_;
  bool inCheckpoints_ = false;
  std::string checkpointKey_;
};

template <typename Input>
Summary summaryOf(Input&& input) {
  TopLevelScalars scalars;
  try {
    Json::sax_parse(std::forward<Input>(input), &scalars);
  } catch (const Json::exception& e) {
    throw JsonDecodeError(std::string("the data is not valid JSON (") + e.what() + ")");
  }
  if (!scalars.rootIsObject) JsonRead::object(Json(), "manifest");
  const Json& j = scalars.fields;
  Summary summary{JsonRead::date(j, "generatedAt", DateForm::iso8601), JsonRead::int64(j, "messageCount"),
                  JsonRead::string(j, "chainHead"), JsonRead::string(j, "owner")};
  // A screen shows no manifest that verification would refuse as damaged.
  File shape;
  shape.formatVersion = JsonRead::int64(j, "formatVersion");
  shape.messageCount = summary.messageCount;
  shape.chainHead = summary.chainHead;
  if (scalars.lastCheckpoint)
    shape.checkpoints.push_back(File::Checkpoint{JsonRead::int64(*scalars.lastCheckpoint, "position"), "", {}});
  if (std::optional<std::string> damaged = damage(shape)) throw JsonDecodeError(*damaged);
  return summary;
}

}  // namespace

Summary decodeSummary(std::string_view bytes) { return summaryOf(bytes); }

std::optional<Summary> readSummary(const std::string& path) {
  if (!FileSystem::exists(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  // What could not be opened is said the way every other read says it.
  if (!in) (void)FileSystem::readFile(path);
  return summaryOf(in);
}

std::optional<std::string> damage(const File& manifest) {
  // Another format is judged by what that format says, not by these rules.
  if (!isUnderstood(manifest.formatVersion)) return std::nullopt;
  const std::string count = std::to_string(manifest.messageCount);
  const std::string_view nothing = "; it vouches for no message.";
  if (manifest.messageCount < 0)
    return "MANIFEST.json is damaged: its messageCount is " + count + ", below 0" + std::string(nothing);
  if (manifest.messageCount == 0 && !manifest.chainHead.empty())
    return "MANIFEST.json is damaged: it covers 0 messages but holds a chain head" + std::string(nothing);
  if (!manifest.checkpoints.empty() && manifest.checkpoints.back().position != manifest.messageCount - 1)
    return "MANIFEST.json is damaged: its last checkpoint is at position " +
           std::to_string(manifest.checkpoints.back().position) + ", not at the last of its " + count +
           " messages" + std::string(nothing);
  return std::nullopt;
}

namespace {

std::optional<std::string> ownerMismatchOf(const std::string& manifestOwner, std::string_view owner) {
  if (manifestOwner == owner) return std::nullopt;
  // The file's owner is text from the file: shown as data, never as a
  // terminal escape or a line of its own.
  return "MANIFEST.json is for owner " + UnicodeText::commentSafe(manifestOwner) + ", not " + std::string(owner);
}

}  // namespace

std::optional<std::string> ownerMismatch(const File& manifest, std::string_view owner) {
  return ownerMismatchOf(manifest.owner, owner);
}

std::optional<std::string> ownerMismatch(const Summary& manifest, std::string_view owner) {
  return ownerMismatchOf(manifest.owner, owner);
}

std::optional<std::string> writeRefusal(VorpStore& store, const std::string& storePath,
                                        const std::string& manifestPath, std::string_view owner) {
  // What a folder two owners share is spared.
  static constexpr std::string_view notWritten = "no manifest is written over it";
  std::optional<File> existing;
  try {
    existing = read(manifestPath);
  } catch (const std::exception&) {
  }
  if (existing) {
    if (std::optional<std::string> other = ownerMismatch(*existing, owner))
      return ArchiveLayout::sharedFolderSentence(*other, notWritten);
  }
  if (const std::optional<std::string> other = store.otherOwnerThan(std::string(owner)))
    return ArchiveLayout::storeOfTwoOwnersSentence(storePath, *other, owner, notWritten);
  return std::nullopt;
}

VerificationResult verify(VorpStore& store, const File& manifest,
                          const std::function<void(std::string_view guid)>& uncovered) {
  if (std::optional<std::string> damaged = damage(manifest)) throw std::runtime_error(*damaged);
  VerificationResult result;
  result.manifestCount = manifest.messageCount;

  if (!isUnderstood(manifest.formatVersion)) {
    result.verdict = Verdict::unsupported;
    result.vorpCount = store.messageCount(manifest.owner);
    result.reason = "manifest format version " + std::to_string(manifest.formatVersion) + " was written by a " +
                    "different version of Penwold; this build understands versions " + "1 and 2" +
                    ". This is not evidence of tampering \xE2\x80\x94 it means the " +
                    "manifest cannot be checked by this build.";
    return result;
  }

  std::unordered_map<int64_t, std::string> checkpointHash;
  for (const File::Checkpoint& c : manifest.checkpoints) checkpointHash[c.position] = c.hash;

  // First walk: the chain against every checkpoint and against the head.
  const int64_t headPosition = manifest.messageCount - 1;
  Chain chain;
  int64_t index = 0;
  int64_t lastMatching = -1;
  std::optional<int64_t> failed;
  std::string expected;
  std::string actual;
  walk(store, manifest.owner, [&](const RowView& row) {
    if (!failed) {
      chain.append(row);
      const auto found = checkpointHash.find(index);
      if (found != checkpointHash.end()) {
        const std::string hex = chain.headHex();
        if (hex == found->second) {
          lastMatching = index;
        } else {
          failed = index;
          expected = found->second;
          actual = hex;
        }
      }
      if (!failed && index == headPosition) {
        const std::string hex = chain.headHex();
        if (hex != manifest.chainHead) {
          failed = index;
          expected = manifest.chainHead;
          actual = hex;
        }
      }
      // What the archive gained after the covered messages; only said while
      // the chain still matches.
      if (!failed && index > headPosition && uncovered) uncovered(row.guid);
    }
    ++index;
    return true;
  });
  const int64_t count = index;
  result.vorpCount = count;

  if (!failed) {
    if (count == manifest.messageCount) {
      result.verdict = Verdict::valid;
      result.messagesChecked = count;
      return result;
    }
    if (count > manifest.messageCount) {
      result.verdict = Verdict::extended;
      result.messagesChecked = manifest.messageCount;
      return result;
    }
    // Fewer messages: do the ones still present match their digests?
    std::unordered_map<int64_t, std::string> expectedDigest;
    for (const File::Checkpoint& c : manifest.checkpoints) {
      if (!c.entryDigests || c.entryDigests->empty()) continue;
      const auto n = static_cast<int64_t>(c.entryDigests->size());
      for (int64_t k = 0; k < n; ++k) expectedDigest[c.position - n + 1 + k] = (*c.entryDigests)[static_cast<size_t>(k)];
    }
    // Those up to the last matching checkpoint were compared by the chain;
    // any other without a digest was compared with nothing.
    int64_t uncompared = 0;
    for (int64_t i = lastMatching + 1; i < count; ++i) {
      if (expectedDigest.find(i) == expectedDigest.end()) ++uncompared;
    }
    if (!expectedDigest.empty()) {
      Chain scratch;
      int64_t i = 0;
      std::optional<Divergence> found;
      walk(store, manifest.owner, [&](const RowView& row) {
        const auto e = expectedDigest.find(i);
        if (e != expectedDigest.end()) {
          const std::string digest = digestOfRow(scratch, row);
          if (digest != e->second) {
            found = Divergence{i, std::string(row.guid), e->second, digest};
            return false;
          }
        }
        ++i;
        return true;
      });
      if (found) {
        result.verdict = Verdict::broken;
        result.messagesChecked = found->position + 1;
        result.divergence = std::move(found);
        return result;
      }
    }
    result.verdict = Verdict::truncated;
    result.messagesChecked = count;
    result.messagesUncompared = uncompared;
    return result;
  }

  // A checkpoint (or the head) differs at F: name the first message inside its
  // span whose digest differs, when the manifest holds the span's digests.
  const int64_t f = *failed;
  Divergence divergence{f, "", expected, actual};
  const File::Checkpoint* checkpoint = nullptr;
  for (const File::Checkpoint& c : manifest.checkpoints) {
    if (c.position == f) {
      checkpoint = &c;
      break;
    }
  }
  if (checkpoint != nullptr && checkpoint->entryDigests && !checkpoint->entryDigests->empty()) {
    const std::vector<std::string>& digests = *checkpoint->entryDigests;
    const int64_t start = f - static_cast<int64_t>(digests.size()) + 1;
    const int64_t from = std::max(start, lastMatching + 1);
    Chain scratch;
    int64_t seen = 0;
    std::optional<Divergence> found;
    walk(store, manifest.owner, [&](const RowView& row) {
      const int64_t i = seen++;
      if (i >= from && i <= f) {
        const std::string& want = digests[static_cast<size_t>(i - start)];
        const std::string digest = digestOfRow(scratch, row);
        if (digest != want) {
          found = Divergence{i, std::string(row.guid), want, digest};
          return false;
        }
      }
      return i < f;
    });
    if (found)
      divergence = std::move(*found);
    else if (seen <= f)
      divergence = Divergence{seen, "", digests.back(), std::string(kArchiveEnds)};
  }
  result.verdict = Verdict::broken;
  result.messagesChecked = divergence.position + 1;
  result.divergence = std::move(divergence);
  return result;
}

}  // namespace VorpManifest

Json JsonCodec<VorpManifest::File::Checkpoint>::encode(const VorpManifest::File::Checkpoint& c, DateForm) {
  Json j = Json::object();
  j["position"] = c.position;
  j["hash"] = c.hash;
  if (c.entryDigests) j["entryDigests"] = *c.entryDigests;
  return j;
}

VorpManifest::File::Checkpoint JsonCodec<VorpManifest::File::Checkpoint>::decode(const Json& j, DateForm) {
  JsonRead::object(j, "checkpoint");
  VorpManifest::File::Checkpoint c;
  c.position = JsonRead::int64(j, "position");
  c.hash = JsonRead::string(j, "hash");
  if (JsonRead::optional(j, "entryDigests") != nullptr) c.entryDigests = JsonRead::strings(j, "entryDigests");
  return c;
}

Json JsonCodec<VorpManifest::File>::encode(const VorpManifest::File& f, DateForm form) {
  Json j = Json::object();
  j["formatVersion"] = f.formatVersion;
  j["algorithm"] = f.algorithm;
  j["construction"] = f.construction;
  j["canonicalRecordSpec"] = f.canonicalRecordSpec;
  j["generatedAt"] = JsonWrite::date(f.generatedAt, form);
  j["owner"] = f.owner;
  j["messageCount"] = f.messageCount;
  j["vorpMessageCount"] = f.vorpMessageCount;
  j["vorpAttachmentCount"] = f.vorpAttachmentCount;
  j["chainHead"] = f.chainHead;
  j["checkpoints"] = toJsonList(f.checkpoints, form);
  j["checkpointInterval"] = f.checkpointInterval;
  j["caveat"] = f.caveat;
  return j;
}

VorpManifest::File JsonCodec<VorpManifest::File>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "manifest");
  VorpManifest::File f;
  f.formatVersion = JsonRead::int64(j, "formatVersion");
  f.algorithm = JsonRead::string(j, "algorithm");
  f.construction = JsonRead::string(j, "construction");
  f.canonicalRecordSpec = JsonRead::string(j, "canonicalRecordSpec");
  f.generatedAt = JsonRead::date(j, "generatedAt", form);
  f.owner = JsonRead::string(j, "owner");
  f.messageCount = JsonRead::int64(j, "messageCount");
  f.vorpMessageCount = JsonRead::int64(j, "vorpMessageCount");
  f.vorpAttachmentCount = JsonRead::int64(j, "vorpAttachmentCount");
  f.chainHead = JsonRead::string(j, "chainHead");
  f.checkpoints = fromJsonList<VorpManifest::File::Checkpoint>(JsonRead::array(j, "checkpoints"), form);
  f.checkpointInterval = JsonRead::int64(j, "checkpointInterval");
  f.caveat = JsonRead::string(j, "caveat");
  if (std::optional<std::string> damaged = VorpManifest::damage(f)) throw JsonDecodeError(*damaged);
  return f;
}

}  // namespace tessaly
