#include "proof/ConversationExporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <set>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unicode/unistr.h>

#include "platform/FileSystem.h"
#include "common/Digest.h"
#include "common/Iso8601.h"
#include "common/JsonWriter.h"
#include "common/UnicodeText.h"
#include "ingest/AttachmentStore.h"
#include "proof/ConversationPdf.h"
#include "proof/ExportError.h"
#include "proof/Sealer.h"

namespace tessaly {
namespace {

// Attachments are fetched for at most this many message guids per query.
constexpr size_t kAttachmentBatch = 500;

// Texts leave the archive as well-formed UTF-8: a damaged byte becomes
// U+FFFD, so that every export parses as JSON and CSV text.
std::string wellFormed(std::string text) {
  if (UnicodeText::isValidUtf8(text)) return text;
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).toUTF8String(out);
  return out;
}

std::optional<std::string> wellFormed(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return wellFormed(std::move(*text));
}

// The sort and equality form of a text: its canonical composition, compared
// scalar by scalar (UTF-8 byte order is scalar order). ASCII is already NFC.
std::string comparisonKey(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(text);
  return UnicodeText::nfc(text);
}

// A content hash names an object file inside the store; one that could name
// anything else (a separator, a parent reference, a NUL) gets no digest.
bool namesAnObject(const std::string& hash) {
  return !hash.empty() && hash != "." && hash != ".." && hash.find('/') == std::string::npos &&
         hash.find('\0') == std::string::npos;
}

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  out += JsonWriter::canonicalEscape(text);
  out += '"';
}

void appendJsonOptionalString(std::string& out, const std::optional<std::string>& text) {
  if (text)
    appendJsonString(out, *text);
  else
    out += "null";
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

ConversationExporter::ConversationExporter(std::shared_ptr<VorpStore> store_, std::string owner_,
                                           std::optional<std::string> attachmentRoot_,
                                           std::shared_ptr<const ContactResolver> resolver_, ExportTimeZone timeZone_)
    : store(std::move(store_)),
      owner(std::move(owner_)),
      attachmentRoot(std::move(attachmentRoot_)),
      resolver(std::move(resolver_)),
      timeZone(timeZone_) {}

ConversationExport ConversationExporter::gather(const std::string& conversationKey) const {
  std::vector<VorpStore::SearchHit> hits;
  std::map<std::string, std::vector<VorpStore::AttachmentRef>> attachmentsByMessage;
  std::vector<VorpStore::ChatKeyCount> chatKeys;
  // Pages are separate statements: without one read transaction around them
  // all, messages a run commits meanwhile would shift the later pages, and
  // the export would repeat some messages and miss others.
  store->readAtOneMoment([&] {
    // 1. Every page of the conversation.
    const int64_t limit = std::max<int64_t>(pageSize, 1);
    for (int64_t offset = 0;;) {
      std::vector<VorpStore::SearchHit> page = store->messages(owner, conversationKey, limit, offset);
      const auto length = static_cast<int64_t>(page.size());
      std::move(page.begin(), page.end(), std::back_inserter(hits));
      if (progress) progress({Progress::Stage::reading, static_cast<int64_t>(hits.size()), 0});
      if (length < limit) break;
      offset += length;
    }
    if (hits.empty()) throw ExportError::noSuchConversation(conversationKey);

    // 2. Their attachments, in batches; a later answer replaces an earlier one.
    for (size_t start = 0; start < hits.size(); start += kAttachmentBatch) {
      std::vector<std::string> guids;
      const size_t end = std::min(hits.size(), start + kAttachmentBatch);
      for (size_t i = start; i < end; ++i) guids.push_back(hits[i].guid);
      for (auto& [guid, list] : store->attachments(guids)) attachmentsByMessage[guid] = std::move(list);
    }

    // 3. The keys its chats are under, so that an export of a renamed
    // group can name where the rest of it is.
    std::set<std::string> chats;
    for (const VorpStore::SearchHit& hit : hits)
      if (hit.chatIdentifier && !hit.chatIdentifier->empty()) chats.insert(*hit.chatIdentifier);
    chatKeys = store->chatKeys(owner, std::vector<std::string>(chats.begin(), chats.end()));
  });

  const std::optional<AttachmentStore> objects =
      attachmentRoot ? std::optional<AttachmentStore>(AttachmentStore(*attachmentRoot)) : std::nullopt;
  std::unordered_map<std::string, std::optional<std::string>> digestByHash;
  std::set<std::string> seenHandles;
  ConversationExport out;
  out.owner = owner;
  out.conversationKey = conversationKey;

  struct Keyed {
    ExportedMessage message;
    std::string guidKey;
  };
  std::vector<Keyed> built;
  built.reserve(hits.size());
  for (VorpStore::SearchHit& hit : hits) {
    const auto found = attachmentsByMessage.find(hit.guid);
    ExportedMessage m;
    m.guid = wellFormed(std::move(hit.guid));
    m.date = hit.date;
    m.text = wellFormed(std::move(hit.text));
    m.isFromMe = hit.isFromMe;
    if (hit.isFromMe) {
      m.senderName = "Me";
      m.senderHandle = owner;
    } else {
      const std::string handle = wellFormed(hit.handle.value_or(""));
      std::optional<std::string> name = resolver ? resolver->displayName(handle) : std::nullopt;
      m.senderHandle = handle;
      m.senderName = name ? wellFormed(std::move(*name)) : handle;
      if (!handle.empty() && seenHandles.insert(comparisonKey(handle)).second)
        out.participants.push_back(ExportParticipant{m.senderName, handle});
    }

    if (found != attachmentsByMessage.end()) {
      const std::vector<VorpStore::AttachmentRef>& refs = found->second;
      std::vector<std::pair<std::string, std::string>> keys;
      std::vector<size_t> order(refs.size());
      for (size_t i = 0; i < refs.size(); ++i) {
        order[i] = i;
        keys.emplace_back(comparisonKey(refs[i].originalFilename.value_or("")), comparisonKey(refs[i].guid));
      }
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
      for (const size_t i : order) {
        const VorpStore::AttachmentRef& ref = refs[i];
        ExportedAttachment a;
        a.filename = wellFormed(ref.originalFilename);
        if (ref.contentHash && !ref.contentHash->empty() && objects) {
          const std::string& hash = *ref.contentHash;
          auto cached = digestByHash.find(hash);
          if (cached == digestByHash.end()) {
            std::optional<std::string> digest =
                namesAnObject(hash) ? objectSha256(objects->objectPath(hash), hash) : std::nullopt;
            cached = digestByHash.emplace(hash, std::move(digest)).first;
          }
          a.sha256 = cached->second;
        }
        m.attachments.push_back(std::move(a));
      }
    }

    // What tells two chats of one name apart. A message without a chat
    // identifier has no chat to tell: it counts with the key's own chat
    // (for a key made from a handle, that person's chat with the owner).
    m.chat = hit.chatIdentifier && !hit.chatIdentifier->empty() ? wellFormed(std::move(*hit.chatIdentifier))
                                                                : wellFormed(conversationKey);
    for (std::string& source : hit.seenIn) m.sources.push_back(wellFormed(std::move(source)));
    std::vector<std::pair<std::string, size_t>> sourceKeys;
    for (size_t i = 0; i < m.sources.size(); ++i) sourceKeys.emplace_back(comparisonKey(m.sources[i]), i);
    std::stable_sort(sourceKeys.begin(), sourceKeys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> sortedSources;
    for (const auto& [key, i] : sourceKeys) sortedSources.push_back(m.sources[i]);
    m.sources = std::move(sortedSources);

    std::string guidKey = comparisonKey(m.guid);
    built.push_back(Keyed{std::move(m), std::move(guidKey)});
  }

  // 5. Undated first, then by date, then by guid.
  std::stable_sort(built.begin(), built.end(), [](const Keyed& a, const Keyed& b) {
    if (a.message.date.has_value() != b.message.date.has_value()) return !a.message.date.has_value();
    if (a.message.date && *a.message.date != *b.message.date) return *a.message.date < *b.message.date;
    return a.guidKey < b.guidKey;
  });
  out.messages.reserve(built.size());
  for (Keyed& k : built) out.messages.push_back(std::move(k.message));

  // 6. Participants by handle.
  std::vector<std::pair<std::string, size_t>> participantKeys;
  for (size_t i = 0; i < out.participants.size(); ++i)
    participantKeys.emplace_back(comparisonKey(out.participants[i].handle), i);
  std::stable_sort(participantKeys.begin(), participantKeys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ExportParticipant> participants;
  for (const auto& [key, i] : participantKeys) participants.push_back(std::move(out.participants[i]));
  out.participants = std::move(participants);

  // 7. The chats' messages under other keys.
  for (VorpStore::ChatKeyCount& count : chatKeys) {
    if (count.key == conversationKey) continue;
    out.otherKeys.push_back(
        OtherConversationKey{wellFormed(std::move(count.chatIdentifier)), wellFormed(std::move(count.key)),
                             count.messageCount});
  }

  // 8. Title.
  std::optional<std::string> title = resolver ? resolver->displayName(conversationKey) : std::nullopt;
  out.title = title ? wellFormed(std::move(*title)) : wellFormed(conversationKey);
  return out;
}

std::string ConversationExporter::json(const ConversationExport& c) const {
  std::string out;
  out.reserve(512 + c.messages.size() * 256);
  out += "{\"v\":1,\"owner\":";
  appendJsonString(out, c.owner);
  out += ",\"conversation\":{\"key\":";
  appendJsonString(out, c.conversationKey);
  out += ",\"title\":";
  appendJsonString(out, c.title);
  out += ",\"participants\":[";
  for (size_t i = 0; i < c.participants.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"name\":";
    appendJsonString(out, c.participants[i].name);
    out += ",\"handle\":";
    appendJsonString(out, c.participants[i].handle);
    out += '}';
  }
  const std::optional<TimePoint> from = c.from();
  const std::optional<TimePoint> to = c.to();
  out += "],\"from\":";
  appendJsonOptionalString(out, from ? std::optional<std::string>(iso(*from)) : std::nullopt);
  out += ",\"to\":";
  appendJsonOptionalString(out, to ? std::optional<std::string>(iso(*to)) : std::nullopt);
  out += ",\"messageCount\":";
  out += std::to_string(c.messages.size());
  // Only an export of more than one chat names them, so that every other
  // export keeps its bytes.
  if (const std::vector<ExportedChat> chats = c.chats(); chats.size() > 1) {
    out += ",\"chats\":[";
    for (size_t i = 0; i < chats.size(); ++i) {
      if (i > 0) out += ',';
      out += "{\"identifier\":";
      appendJsonString(out, chats[i].identifier);
      out += ",\"messageCount\":";
      out += std::to_string(chats[i].messageCount);
      out += '}';
    }
    out += ']';
  }
  // Likewise only an export whose chats have messages under other keys.
  if (!c.otherKeys.empty()) {
    out += ",\"otherKeys\":[";
    for (size_t i = 0; i < c.otherKeys.size(); ++i) {
      if (i > 0) out += ',';
      out += "{\"chat\":";
      appendJsonString(out, c.otherKeys[i].chat);
      out += ",\"key\":";
      appendJsonString(out, c.otherKeys[i].key);
      out += ",\"messageCount\":";
      out += std::to_string(c.otherKeys[i].messageCount);
      out += '}';
    }
    out += ']';
  }
  out += "},\"messages\":[";
  for (size_t i = 0; i < c.messages.size(); ++i) {
    const ExportedMessage& m = c.messages[i];
    if (i > 0) out += ',';
    out += "{\"guid\":";
    appendJsonString(out, m.guid);
    out += ",\"date\":";
    appendJsonOptionalString(out, m.date ? std::optional<std::string>(iso(*m.date)) : std::nullopt);
    out += ",\"localTime\":";
    appendJsonOptionalString(out,
                             m.date ? std::optional<std::string>(timeZone.localTimeText(*m.date)) : std::nullopt);
    out += ",\"senderName\":";
    appendJsonString(out, m.senderName);
    out += ",\"senderHandle\":";
    appendJsonString(out, m.senderHandle);
    out += ",\"isFromMe\":";
    out += m.isFromMe ? "true" : "false";
    out += ",\"text\":";
    appendJsonOptionalString(out, m.text);
    out += ",\"attachments\":[";
    for (size_t k = 0; k < m.attachments.size(); ++k) {
      if (k > 0) out += ',';
      out += "{\"filename\":";
      appendJsonOptionalString(out, m.attachments[k].filename);
      out += ",\"sha256\":";
      appendJsonOptionalString(out, m.attachments[k].sha256);
      out += '}';
    }
    out += "],\"sources\":[";
    for (size_t k = 0; k < m.sources.size(); ++k) {
      if (k > 0) out += ',';
      appendJsonString(out, m.sources[k]);
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

namespace {

// One CSV line: the cells in order, separated by commas, ended by CRLF.
template <typename Cells>
void appendCsvRow(std::string& out, const Cells& cells) {
  bool first = true;
  for (const auto& cell : cells) {
    if (!first) out += ',';
    first = false;
    out += ConversationExporter::csvField(cell);
  }
  out += "\r\n";
}

}  // namespace

std::string ConversationExporter::csv(const ConversationExport& c) const {
  std::string out;
  out.reserve(256 + c.messages.size() * 200);
  // An export of more than one chat says in a last column which chat each
  // message is from; any other keeps the ten columns.
  const bool chatColumn = c.chats().size() > 1;
  // One whose chats have messages under other keys names them, for each
  // message those of its own chat, in a last column.
  std::map<std::string, std::vector<std::string>> otherKeysByChat;
  for (const OtherConversationKey& other : c.otherKeys)
    otherKeysByChat[other.chat].push_back(other.key + " (" + exportedMessageCountText(other.messageCount) + ")");
  const bool otherKeysColumn = !c.otherKeys.empty();
  std::vector<std::string_view> header(csvHeader.begin(), csvHeader.end());
  if (chatColumn) header.push_back(csvChatColumn);
  if (otherKeysColumn) header.push_back(csvOtherKeysColumn);
  appendCsvRow(out, header);
  for (const ExportedMessage& m : c.messages) {
    std::vector<std::string> names;
    std::vector<std::string> digests;
    for (const ExportedAttachment& a : m.attachments) {
      names.push_back(a.filename.value_or(""));
      digests.push_back(a.sha256.value_or(""));
    }
    // In the order of csvHeader; the assertion below keeps the two the same
    // length, so a column added to one and not the other stops the build.
    const auto fields = std::to_array<std::string>({
        m.guid,
        m.date ? iso(*m.date) : std::string(),
        m.date ? timeZone.localTimeText(*m.date) : std::string(),
        m.senderName,
        m.senderHandle,
        m.isFromMe ? "true" : "false",
        m.text.value_or(""),
        joined(names, " | "),
        joined(digests, " | "),
        joined(m.sources, " | "),
    });
    static_assert(std::tuple_size_v<std::remove_const_t<decltype(fields)>> == csvHeader.size(),
                  "a CSV row has one cell per header column");
    if (!chatColumn && !otherKeysColumn) {
      appendCsvRow(out, fields);
      continue;
    }
    std::vector<std::string> cells(fields.begin(), fields.end());
    if (chatColumn) cells.push_back(m.chat);
    if (otherKeysColumn) {
      const auto others = otherKeysByChat.find(m.chat);
      cells.push_back(others == otherKeysByChat.end() ? std::string() : joined(others->second, " | "));
    }
    appendCsvRow(out, cells);
  }
  return out;
}

std::string ConversationExporter::pdf(const ConversationExport& conversation, TimePoint exportedAt,
                                      const std::string& appVersion) const {
  return ConversationPdf::render(conversation, exportedAt, appVersion, timeZone);
}

ConversationExporter::Written ConversationExporter::write(const std::string& conversationKey, ExportFormat format,
                                                          const std::string& to, TimePoint exportedAt,
                                                          const std::string& appVersion) const {
  Written written;
  written.exported = gather(conversationKey);
  const auto total = static_cast<int64_t>(written.exported.messages.size());
  switch (format) {
    case ExportFormat::json: written.bytes = json(written.exported); break;
    case ExportFormat::csv: written.bytes = csv(written.exported); break;
    case ExportFormat::pdf: {
      // The PDF is the slow form: it reports each message of both passes.
      std::function<void(bool, int64_t)> pdfProgress;
      if (progress)
        pdfProgress = [this, total](bool drawing, int64_t messages) {
          progress({drawing ? Progress::Stage::writing : Progress::Stage::layingOut, messages, total});
        };
      written.bytes =
          ConversationPdf::render(written.exported, exportedAt, appVersion, timeZone, pdfProgress);
      break;
    }
  }
  if (progress) progress({Progress::Stage::writing, total, total});
  // Only now, with the new bytes ready: a failure before here keeps the
  // earlier export and its seal together.
  Sealer::prepareExport(to);
  FileSystem::writeAtomically(to, written.bytes);
  return written;
}

std::string ConversationExporter::csvField(std::string_view field) {
  // A spreadsheet runs a cell that begins with one of these as a formula
  // (a received "=HYPERLINK(...)" would be live): a leading apostrophe makes
  // it text. The JSON and PDF keep the text as it is.
  std::string guarded;
  if (!field.empty() && std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos) {
    guarded.reserve(field.size() + 1);
    guarded += '\'';
    guarded += field;
    field = guarded;
  }
  if (field.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(field);
  std::string out;
  out.reserve(field.size() + 2);
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string ConversationExporter::iso(TimePoint t) { return Iso8601::format(t); }

std::string ConversationExporter::sha256Hex(std::string_view data) {
  return Digest::hex(Digest::Algorithm::sha256, data);
}

namespace {

// The open file's SHA-256 from its current offset, and its MD5 when `md5`
// is given; none when it is not a regular file or a read fails (the digest
// of part of a file would stand for the whole of it).
std::optional<std::string> digestsOfOpenFile(int fd, std::optional<std::string>* md5) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Digest::Hasher hasher(Digest::Algorithm::sha256);
  std::optional<Digest::Hasher> second;
  if (md5 != nullptr) second.emplace(Digest::Algorithm::md5);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hasher.update(buffer.data(), static_cast<size_t>(n));
    if (second) second->update(buffer.data(), static_cast<size_t>(n));
  }
  if (second) *md5 = second->finishHex();
  return hasher.finishHex();
}

// The same of the file at a path, opened non-blocking so that a FIFO there
// cannot stall the export.
std::optional<std::string> digestsOfFile(const std::string& path, std::optional<std::string>* md5 = nullptr) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> digest = digestsOfOpenFile(fd, md5);
  ::close(fd);
  return digest;
}

}  // namespace

std::optional<std::string> ConversationExporter::sha256HexOfFile(const std::string& path) {
  return digestsOfFile(path);
}

std::optional<std::string> ConversationExporter::objectSha256(const std::string& objectPath, const std::string& hash) {
  std::optional<std::string> md5;
  std::optional<std::string> digest = digestsOfFile(objectPath, &md5);
  if (!digest || md5 != hash) return std::nullopt;
  return digest;
}

std::optional<std::string> ConversationExporter::sha256HexOfOpenFile(int fd) { return digestsOfOpenFile(fd, nullptr); }

}  // namespace tessaly
