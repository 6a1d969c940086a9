/*
 * Turns export data, progress and seals into the finished strings that the export sheet displays.
 * The functions hold no state and work from their arguments alone, so they can be called in any
 * order. Where a line may be absent the function returns nullopt, and the sheet then omits or
 * hides that row. Standard strings from the model become QString here, at the edge of the
 * interface.
 */
#include "app/screens/export/ExportSheetViewModel.h"

#include "app/common/Formatters.h"
#include "common/UnicodeText.h"
#include "proof/Sealer.h"

namespace penwold::ExportSheetViewModel {

QString messageCountText(int64_t count) {
  return QString::number(count) + QLatin1String(count == 1 ? " message" : " messages");
}

QString progressText(const tessaly::ConversationExporter::Progress& progress, int64_t messageCount) {
  using Stage = tessaly::ConversationExporter::Progress::Stage;
  // A reported total of zero or less counts as unknown, and the conversation's own count stands
  // in. With total 0, 12,000 messages done and a count of 199,801, the text reads "12,000 of
  // 199,801 messages read".
  const int64_t total = progress.total > 0 ? progress.total : messageCount;
  QString done;
  // There is no default case, so a compiler can warn when a stage is added without a text.
  switch (progress.stage) {
    case Stage::reading: done = QStringLiteral(" messages read"); break;
    case Stage::layingOut: done = QStringLiteral(" messages laid out in pages"); break;
    case Stage::writing: done = QStringLiteral(" messages written"); break;
  }
  return Formatters::groupedNumber(progress.messages) + QStringLiteral(" of ") + Formatters::groupedNumber(total) +
         done;
}

// PDF has a description of its own; the other formats share the longer one, so a new format would
// get that text unless it is given a branch here.
QString formatDescription(tessaly::ExportFormat format) {
  if (format == tessaly::ExportFormat::pdf)
    return QStringLiteral("One thread: sender, handle, time, text and attachment names, with page numbers.");
  return QStringLiteral(
      "Every message with guid, UTC and local time, sender name and raw handle, text, attachment names and hashes, "
      "and the sources that corroborate it.");
}

std::optional<QString> handleLine(const tessaly::ResolvedName& name) {
  if (name.source == tessaly::NameSource::unresolved) return std::nullopt;
  return QString::fromStdString(name.handle);
}

// A slash would otherwise be taken for a folder boundary in the proposed path. "Home/Work: plans"
// becomes "Home-Work- plans" before the extension is added.
QString proposedFileName(const QString& display, tessaly::ExportFormat format) {
  QString name = display;
  name.replace(QLatin1Char('/'), QLatin1Char('-'));
  name.replace(QLatin1Char(':'), QLatin1Char('-'));
  return name + QLatin1Char('.') + QString::fromStdString(tessaly::ExportFormats::fileExtension(format));
}

// Qt's file dialogs take the pattern from the parentheses, so a label L with the extension e must
// come out as "L files (*.e)".
QString saveFilter(tessaly::ExportFormat format) {
  const QString ext = QString::fromStdString(tessaly::ExportFormats::fileExtension(format));
  return QString::fromStdString(tessaly::ExportFormats::label(format)) + QStringLiteral(" files (*.") + ext +
         QLatin1Char(')');
}

// The cases are tested from strongest to weakest: a verified receipt, an unverified one, no
// server, and last a server still to be retried. sealServerNamed matters only when there is no
// receipt, and anchorProblem only in the last case.
AnchorLine anchorLine(const tessaly::SealFile& seal, const std::optional<std::string>& anchorProblem,
                      bool sealServerNamed) {
  AnchorLine line;
  // The tint and detail stay empty on this path, which makes the sheet hide the detail caption.
  if (seal.anchor && seal.anchor->verifiedLocally) {
    line.kind = AnchorLine::Kind::anchored;
    line.label = QStringLiteral("Anchored ") + QString::fromStdString(seal.anchor->receivedAt);
    line.symbol = QStringLiteral("link");
    return line;
  }
  if (seal.anchor) {
    // A receipt that did not check out against the server's key proves
    // nothing about when the file was sealed: never call it anchored.
    line.kind = AnchorLine::Kind::unverified;
    line.label = QStringLiteral("Anchor receipt not verified");
    line.symbol = QStringLiteral("exclamationmark.triangle");
    line.tint = QStringLiteral("orange");
    line.detail = QStringLiteral("The seal server answered at ") + QString::fromStdString(seal.anchor->receivedAt) +
                  QStringLiteral(", but its signed receipt did not check out against the server's key.");
    return line;
  }
  // Both remaining cases share this kind and differ only in their wording, so code that needs to
  // tell them apart cannot go by the kind.
  line.kind = AnchorLine::Kind::notAnchored;
  if (!sealServerNamed) {
    // Nothing will ever anchor it: no "yet", no retry promised.
    line.label = QStringLiteral("Not anchored");
    line.symbol = QStringLiteral("clock.badge.exclamationmark");
    line.tint = QStringLiteral("orange");
    line.detail = QStringLiteral("This build names no seal server, so the seal has no anchor and none will be "
                                 "added. The seal is complete on disk.");
    return line;
  }
  line.label = QStringLiteral("Not anchored yet");
  line.symbol = QStringLiteral("clock.badge.exclamationmark");
  line.tint = QStringLiteral("orange");
  // The problem text comes first and the fixed sentence follows after a space, so the problem
  // should be a full sentence: "Timed out." gives "Timed out. The seal is complete on disk; ...".
  line.detail = (anchorProblem ? QString::fromStdString(*anchorProblem)
                               : QStringLiteral("The seal server could not be reached.")) +
                QStringLiteral(" The seal is complete on disk; the anchor will be retried at the next launch.");
  return line;
}

std::optional<QString> manifestHeadLine(const std::optional<std::string>& withheld) {
  if (!withheld) return std::nullopt;
  // Works on a copy because the ending may be swapped. Only the matched suffix is cut off and the
  // text before it stays; a reason with another ending passes unchanged. The suffix test also
  // keeps the subtraction of the two sizes from going below zero.
  std::string reason = *withheld;
  // The app makes a manifest with its own button, not with qxctl.
  if (reason.ends_with(tessaly::Sealer::kNewManifestCoversThem))
    reason.replace(reason.size() - tessaly::Sealer::kNewManifestCoversThem.size(), std::string::npos,
                   "; choose Generate under Tamper-evidence in Health to cover them");
  // The full stop is added here, so the reason should come without one.
  return QStringLiteral("The seal names no manifest head: ") + QString::fromStdString(reason) + QLatin1Char('.');
}

// The seal's path is worked out from the export's path, while the digest is the one recorded in
// the seal and is not computed again.
ResultLines resultLines(const std::string& exportPath, const tessaly::SealFile& seal) {
  return {QString::fromStdString(exportPath),
          QStringLiteral("Seal: ") + QString::fromStdString(tessaly::SealFile::path(exportPath)),
          QStringLiteral("sha256 ") + QString::fromStdString(seal.exportSha256)};
}

std::optional<QString> chatsLine(const std::vector<tessaly::ExportedChat>& chats) {
  if (chats.size() < 2) return std::nullopt;
  // Each identifier goes through printable() on its way into the line, so the raw stored text is
  // not shown directly.
  return QString::fromStdString(std::string(tessaly::kChatsLabel) +
                                tessaly::exportedChatsText(chats, [](std::string_view identifier) {
                                  return tessaly::UnicodeText::printable(identifier);
                                }));
}

std::optional<QString> otherKeysLine(const std::vector<tessaly::OtherConversationKey>& otherKeys) {
  // Unlike chatsLine(), a single entry is enough here: these keys lie outside the export, so even
  // one is news to the user.
  if (otherKeys.empty()) return std::nullopt;
  return QString::fromStdString(std::string(tessaly::kOtherKeysLabel) +
                                tessaly::otherKeysText(otherKeys, [](std::string_view key) {
                                  return tessaly::UnicodeText::printable(key);
                                }));
}

}  // namespace penwold::ExportSheetViewModel
