/*
 * Builds an archive on disk whose messages are the same on every run, since each choice comes from
 * a counter and not from chance. write() first puts four files into the attachment store, which
 * yields their hashes, then makes up the messages in memory, and last merges messages, attachments
 * and hashes into the database and saves the manifest. pictureHash() reads that manifest back, so
 * write() must have run before on the same root and owner.
 */
#include "app/support/ReadingFixture.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <stdexcept>

#include "ingest/AttachmentStore.h"
#include "settings/ArchiveLayout.h"
#include "store/VorpStore.h"
#include "support/TempDir.h"

namespace penwold::test {
namespace {

using tessaly::VorpAttachment;
using tessaly::VorpMessage;

constexpr double kStart = 1672531200;  // 2023-01-01 00:00 UTC

std::string pngBytes(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  QPainter painter(&image);
  painter.setPen(QPen(Qt::white, 6));
  painter.drawEllipse(QRect(width / 4, height / 4, width / 2, height / 2));
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

VorpMessage message(const std::string& owner, std::string guid, std::optional<std::string> text,
                    std::optional<double> date, bool fromMe, std::vector<std::string> seenIn) {
  VorpMessage m;
  m.guid = std::move(guid);
  m.owner = owner;
  m.text = std::move(text);
  // Without a date both date and rawDate keep their defaults. Otherwise rawDate is the same moment
  // in nanoseconds counted from tessaly::referenceDateOffset: one hour after that offset gives
  // 3600000000000.
  if (date) {
    m.date = tessaly::TimePoint{*date};
    m.rawDate = static_cast<int64_t>((*date - tessaly::referenceDateOffset) * 1e9);
  }
  m.isFromMe = fromMe;
  m.service = "iMessage";
  m.seenIn = std::move(seenIn);
  return m;
}

// Nine texts, from one word to two long sentences; the callers index them modulo 9, so that number
// must change with the list.
const char* const kWords[] = {"sure", "see you at eight", "did you get the tickets?",
                              "On my way, traffic is terrible on the bridge this morning so I might be ten minutes late",
                              "ok", "Happy birthday! 🎉", "can you call me when you're free", "lol",
                              "The plumber said Tuesday, but I would not count on it. He said that last week too and "
                              "then nobody showed up, so let's plan for the weekend instead."};

}  // namespace

void ReadingFixture::write(const std::string& root, const Options& options) {
  const tessaly::ArchiveLayout layout(root);
  tessaly::VorpStore store(layout.storePath(options.owner));
  const tessaly::AttachmentStore attachments(layout.attachmentsFolder(options.owner));
  tessaly::test::TempDir scratch;

  // The stored objects: two pictures, a PDF, and a "picture" of garbage.
  tessaly::AttachmentStore::Manifest manifest;
  tessaly::test::writeFile(scratch.file("wide.png"), pngBytes(480, 300, QColor(70, 130, 180)));
  tessaly::test::writeFile(scratch.file("tall.png"), pngBytes(150, 400, QColor(205, 120, 60)));
  tessaly::test::writeFile(scratch.file("doc.pdf"), "%PDF-1.4\n% not much of a PDF\n");
  // 2048 times the letter Z: a JPEG begins with FF D8, so this is stored like a picture but cannot
  // be decoded.
  tessaly::test::writeFile(scratch.file("corrupt.jpg"), std::string(2048, '\x5a'));
  const std::string wide =
      attachments.store(scratch.file("wide.png"), "seed-wide", "wide.png", "image/png", options.owner, manifest);
  const std::string tall =
      attachments.store(scratch.file("tall.png"), "seed-tall", "tall.png", "image/png", options.owner, manifest);
  const std::string pdf =
      attachments.store(scratch.file("doc.pdf"), "seed-pdf", "doc.pdf", "application/pdf", options.owner, manifest);
  const std::string corrupt = attachments.store(scratch.file("corrupt.jpg"), "seed-corrupt", "corrupt.jpg",
                                                "image/jpeg", options.owner, manifest);

  std::vector<VorpMessage> messages;
  std::vector<VorpAttachment> refs;
  std::vector<std::pair<std::string, std::string>> hashes;
  const std::string fffc = "\xEF\xBF\xBC";

  // The long conversation: one message an hour, from 2023 on.
  for (int64_t i = 0; i < options.longMessages; ++i) {
    // Starting at 100000 keeps the number at six digits, so the guids sort as text in the order of
    // the messages, up to 900000 of them.
    const std::string guid = "long-" + std::to_string(100000 + i);
    std::optional<double> date = kStart + static_cast<double>(i) * 3600.0;
    // With the default 10000 messages this hits 500, 1497, 2494 and so on to 9473, ten in all.
    if (i % 997 == 500) date.reset();  // a few undated messages
    std::optional<std::string> text = std::string(kWords[i % 9]) + " #" + std::to_string(i);
    std::vector<std::string> seenIn{"mac"};
    if (i % 3 == 0) seenIn.push_back("phone-2024");
    VorpMessage m = message(options.owner, guid, text, date, i % 2 == 1, seenIn);
    m.handle = longKey;

    // Every 25th message carries an attachment, in turn of each kind.
    if (i % 25 == 7) {
      const std::string aguid = "att-" + std::to_string(i);
      // Seven kinds in rotation: i = 7 gives 0, 32 gives 1, 57 gives 2, up to 157, which gives 6
      // and takes the default branch; 182 starts again at 0.
      const int64_t kind = (i / 25) % 7;
      VorpAttachment a;
      a.guid = aguid;
      a.owner = options.owner;
      a.seenIn = seenIn;
      a.messageGUID = guid;
      a.hadSourceFile = true;
      switch (kind) {
        case 0:
        case 1:
          a.originalFilename = "IMG_" + std::to_string(1000 + i) + ".png";
          a.mimeType = "image/png";
          a.totalBytes = 40000;
          // The kinds that add a pair to hashes have content in the store; kinds 2, 3 and 6 add
          // none and so stay without a hash.
          hashes.emplace_back(aguid, kind == 0 ? wide : tall);
          m.text = fffc;  // the picture alone
          break;
        case 2:  // bytes never archived
          a.originalFilename = "IMG_" + std::to_string(1000 + i) + ".HEIC";
          a.mimeType = "image/heic";
          a.totalBytes = 2400000;
          break;
        case 3:  // never downloaded on the device
          a.originalFilename = "IMG_" + std::to_string(1000 + i) + ".JPG";
          a.mimeType = "image/jpeg";
          a.totalBytes = 1800000;
          a.hadSourceFile = false;
          m.text = fffc + " " + fffc;
          break;
        case 4:  // stored, but not a picture that decodes
          a.originalFilename = "broken-" + std::to_string(i) + ".jpg";
          a.mimeType = "image/jpeg";
          a.totalBytes = 2048;
          hashes.emplace_back(aguid, corrupt);
          break;
        case 5:
          a.originalFilename = "Lease agreement for the flat on Harbour Street, signed copy with annexes " +
                               std::to_string(i) + ".pdf";
          a.mimeType = "application/pdf";
          a.totalBytes = 31;
          hashes.emplace_back(aguid, pdf);
          break;
        default:  // no name, no type, nothing stored
          m.text.reset();
          break;
      }
      m.attachmentGUIDs.push_back(aguid);
      refs.push_back(std::move(a));
    }
    messages.push_back(std::move(m));
  }

  // Small conversations: numbers, addresses and named group chats.
  for (int64_t c = 0; c < options.smallConversations; ++c) {
    // The first two take the fixed keys from the header. After them the last digit of c decides: 3
    // gives an e-mail address, 7 a named group, and the other digits a plain number, such as
    // +15553001002 for c = 2.
    std::string handle;
    std::optional<std::string> chatName;
    if (c == 0) {
      handle = contactKey;
    } else if (c == 1) {
      handle = "+15550002002";
      chatName = groupKey;
    } else if (c % 10 == 3) {
      handle = "friend" + std::to_string(c) + "@example.org";
    } else if (c % 10 == 7) {
      handle = "+1555100" + std::to_string(1000 + c);
      chatName = "Group " + std::to_string(c);
    } else {
      handle = "+1555300" + std::to_string(1000 + c);
    }
    // One to three messages, with 40 more for the first two: c = 0 has 41, c = 1 has 42, c = 2 has
    // 3 and c = 3 has 1.
    const int64_t count = 1 + c % 3 + (c < 2 ? 40 : 0);
    for (int64_t k = 0; k < count; ++k) {
      // Conversations start 7919 seconds apart and their messages 60 seconds apart. The longest,
      // with 42 messages, lasts 2460 seconds, so each one ends before the next begins and the
      // latest conversation is the one with the highest c.
      VorpMessage m = message(options.owner, "small-" + std::to_string(c) + "-" + std::to_string(k),
                              std::string(kWords[(c + k) % 9]), kStart + static_cast<double>(c * 7919 + k * 60),
                              k % 2 == 0, {"mac"});
      m.handle = handle;
      m.chatDisplayName = chatName;
      if (chatName) m.chatIdentifier = "chat" + std::to_string(c);
      messages.push_back(std::move(m));
    }
  }

  store.mergeBatch(messages);
  store.mergeBatch(refs);
  store.setAttachmentHashes(hashes);
  // Many attachments share one stored file, so its entry collects all their guids; at() throws if
  // a hash has no entry. The manifest is saved after this, or the file would lack the references.
  for (const auto& [guid, hash] : hashes) manifest.entries.at(hash).referencedBy.push_back(guid);
  attachments.saveManifest(manifest);
}

std::string ReadingFixture::pictureHash(const std::string& root, const std::string& owner) {
  const tessaly::AttachmentStore attachments(tessaly::ArchiveLayout(root).attachmentsFolder(owner));
  const auto manifest = attachments.loadManifest();
  for (const auto& [hash, entry] : manifest.entries) {
    // Matched by the name given to store(), not by the IMG_ names that the messages' attachments
    // carry.
    if (entry.originalFilename == std::optional<std::string>("wide.png")) return hash;
  }
  throw std::runtime_error("fixture picture missing");
}

}  // namespace penwold::test
