/*
 * Turns manifest states and verification results into the titles, symbols, tints and lines that
 * the panel draws. The functions keep no state: each result depends on the arguments alone, apart
 * from the locale used for dates. One function serves each manifest state, and verified() branches
 * further by verdict. A block returned without a chain head makes the panel hide its copy row.
 */
#include "app/screens/health/ManifestPanelViewModel.h"

#include "app/common/Formatters.h"

namespace penwold::ManifestPanelViewModel {
namespace {

using Verdict = tessaly::VorpManifest::VerificationResult::Verdict;

// Just a count of exactly 1 takes the singular: 1 gives "1 message", 0 gives "0 messages".
QString messages(int64_t count) {
  return QString::number(count) + QLatin1String(count == 1 ? " message" : " messages");
}

}  // namespace

// Has neither lines nor a chain head, so the panel shows the title alone.
StateBlock unknown() {
  return {QStringLiteral("Not checked"), QStringLiteral("questionmark.circle"), "secondary", {}, {}};
}

StateBlock notGenerated() {
  return {QStringLiteral("No manifest yet"),
          QStringLiteral("seal"),
          "secondary",
          {{QStringLiteral("A manifest is a hash chain over every archived message. Once generated, any later edit, "
                           "deletion or insertion is detectable.")}},
          {}};
}

StateBlock unreadable(const QString& reason) {
  return {QStringLiteral("The manifest could not be read"),
          QStringLiteral("exclamationmark.triangle.fill"),
          "red",
          {{reason}},
          {}};
}

// Describes a seal that was read but not compared with the archive, hence the default tint and the
// words "Not verified since" in place of a verdict.
StateBlock present(tessaly::TimePoint generatedAt, int64_t messageCount, const QString& chainHead) {
  return {QStringLiteral("Sealed ") + sealedDate(generatedAt),
          QStringLiteral("seal"),
          "",
          {{messages(messageCount) + QStringLiteral(" covered. Not verified since.")}},
          chainHead};
}

StateBlock verified(const tessaly::VorpManifest::VerificationResult& result, tessaly::TimePoint generatedAt,
                    const QString& chainHead) {
  StateBlock block;
  // Set before the switch so that the head is there for every verdict, a failed one included.
  block.chainHead = chainHead;
  switch (result.verdict) {
    case Verdict::valid:
      block.title =
          QStringLiteral("Intact \u2014 all ") + messages(result.messagesChecked) + QStringLiteral(" unchanged");
      block.symbol = QStringLiteral("checkmark.seal.fill");
      block.tint = "green";
      // States the seal date itself, because the closing line after the switch is left out for
      // this verdict.
      block.lines.push_back({QStringLiteral("Sealed ") + sealedDate(generatedAt) + QLatin1Char('.')});
      break;
    case Verdict::extended:
      block.title = QStringLiteral("Intact \u2014 every sealed message unchanged");
      block.symbol = QStringLiteral("checkmark.seal.fill");
      block.tint = "green";
      // The difference is the number of messages the seal does not reach: 120 in the archive and
      // 100 in the manifest gives 20.
      block.lines.push_back({QString::number(result.vorpCount - result.manifestCount) +
                             QStringLiteral(" message(s) archived since the seal. The seal does not cover them "
                                            "and says nothing about them.")});
      break;
    case Verdict::truncated: {
      // Only messages compared with the seal say where the missing ones were.
      const bool allCompared = result.messagesUncompared == 0;
      block.title = allCompared ? QStringLiteral("Messages removed from the end") : QStringLiteral("Messages removed");
      block.symbol = QStringLiteral("exclamationmark.triangle.fill");
      block.tint = "orange";
      const QString counts = QStringLiteral("The seal covers ") + QString::number(result.manifestCount) +
                             QStringLiteral(" messages; the archive now holds ") + QString::number(result.vorpCount) +
                             QLatin1Char('.');
      if (allCompared) {
        block.lines.push_back({counts + QStringLiteral(" Everything still present matches.")});
      } else {
        // Picks the start of the sentence by how many remaining messages went uncompared. With 90
        // still in the archive and 30 uncompared it reads "30 of the messages still present"; with
        // all 90 uncompared it reads "The messages still present".
        const QString which = result.messagesUncompared == result.vorpCount
                                  ? QStringLiteral("The")
                                  : QString::number(result.messagesUncompared) + QStringLiteral(" of the");
        block.lines.push_back({counts + QLatin1Char(' ') + which +
                               QStringLiteral(" messages still present could not be compared with the seal: it holds "
                                              "no digest for them.")});
      }
      break;
    }
    case Verdict::unsupported:
      block.title = QStringLiteral("Cannot be checked by this version");
      block.symbol = QStringLiteral("questionmark.circle.fill");
      block.tint = "orange";
      block.lines.push_back({result.reason ? QString::fromStdString(*result.reason) : QString()});
      break;
    case Verdict::broken:
      block.title = QStringLiteral("BROKEN \u2014 the archive has changed since it was sealed");
      block.symbol = QStringLiteral("xmark.seal.fill");
      block.tint = "red";
      // The position and the hashes are shown when the result names a first difference. Without
      // one, the title is followed by the closing line alone.
      if (result.divergence) {
        const auto& d = *result.divergence;
        QString where = QStringLiteral("First difference at position ") + QString::number(d.position);
        // An empty guid is left out, so the line then ends with the position.
        if (!d.guid.empty()) where += QStringLiteral(", message ") + QString::fromStdString(d.guid);
        block.lines.push_back({where});
        block.lines.push_back({QStringLiteral("expected ") + QString::fromStdString(d.expectedHash) +
                                   QStringLiteral(" \u00B7 found ") + QString::fromStdString(d.actualHash),
                               Line::Style::monospacedCaption2});
      }
      break;
  }
  // Comes after the switch so that the date of the seal is the last line, below whatever the
  // verdict added. The valid verdict has already given it.
  if (result.verdict != Verdict::valid)
    block.lines.push_back({QStringLiteral("Checked against the manifest sealed ") + sealedDate(generatedAt) +
                           QLatin1Char('.')});
  return block;
}

QString shortChainHead(const QString& chainHead) {
  return chainHead.left(16) + QStringLiteral("\u2026");
}

QString sealedDate(tessaly::TimePoint t) {
  return Formatters::abbreviatedDateTime(t);
}

// One owner, or none, leaves nothing to choose between.
bool showsOwnerPicker(const QStringList& owners) {
  return owners.size() >= 2;
}

bool buttonsEnabled(const QString& owner, bool isManifesting) {
  return !owner.isEmpty() && !isManifesting;
}

// Needs a known seal time; for a manifest file whose time could not be read, the panel words its
// own question.
QString replaceQuestion(tessaly::TimePoint existingGeneratedAt) {
  return QStringLiteral("A manifest sealed ") + sealedDate(existingGeneratedAt) +
         QStringLiteral(
             " already exists. Generating a new one seals the archive as it is now; the earlier manifest "
             "is kept beside it, so it can still be checked.");
}

}  // namespace penwold::ManifestPanelViewModel
