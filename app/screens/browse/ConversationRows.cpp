/*
 * Turns conversation summaries and resolved names into the browser's texts, menu entries and
 * yes-or-no rules. The functions keep no state and depend on their arguments, so a caller can run
 * them in any order. A row's title and handle follow from whether its name is resolved, and its
 * caption is joined from the parts that are present.
 */
#include "app/screens/browse/ConversationRows.h"

#include "app/common/Formatters.h"
#include "app/common/ReadingFormat.h"
#include "common/UnicodeText.h"

namespace penwold::ConversationRows {

// The order of the tests decides. A reload with conversations on screen passes the first test and
// ends at list, while a finished load without sources gives noSources even if conversations
// remain.
ListState listState(bool isLoading, bool hasSources, bool conversationsEmpty) {
  if (isLoading && conversationsEmpty) return ListState::loading;
  if (!hasSources) return ListState::noSources;
  if (conversationsEmpty) return ListState::nothingArchived;
  return ListState::list;
}

bool showsRefreshing(bool isLoading, ListState state) {
  return isLoading && state == ListState::list;
}

QString messageCount(int64_t count) {
  return Formatters::groupedNumber(count) + (count == 1 ? QStringLiteral(" message") : QStringLiteral(" messages"));
}

QString Row::caption() const {
  QStringList parts;
  if (!handle.isEmpty()) parts << handle;
  parts << count;
  if (!date.isEmpty()) parts << date;
  return parts.join(QStringLiteral(" · "));
}

// For an unresolved name the handle stays empty, so neither the caption nor the accessibility
// label mentions it. The label leaves out the date in both cases.
Row row(const tessaly::VorpStore::ConversationSummary& c, const tessaly::ResolvedName& name) {
  Row r;
  r.title = QString::fromStdString(name.display);
  if (name.isResolved()) r.handle = QString::fromStdString(name.handle);
  r.count = messageCount(c.messageCount);
  if (c.lastDate) r.date = ReadingFormat::yearMonthDay(*c.lastDate);
  r.accessibilityLabel = r.title + QStringLiteral(", ");
  if (name.isResolved()) r.accessibilityLabel += r.handle + QStringLiteral(", ");
  r.accessibilityLabel += r.count;
  return r;
}

std::vector<MenuItem> contextMenu(const tessaly::ResolvedName& name) {
  // Only a name from the override source can be removed, so the menu has four entries for it and
  // three otherwise.
  const bool own = name.source == tessaly::NameSource::override;
  std::vector<MenuItem> items;
  items.push_back({MenuItem::Action::rename, own ? QStringLiteral("Edit name…") : QStringLiteral("Name this contact…")});
  if (own) items.push_back({MenuItem::Action::removeName, QStringLiteral("Remove my name"), true});
  items.push_back({MenuItem::Action::divider, QString()});
  items.push_back({MenuItem::Action::copyHandle, QStringLiteral("Copy handle")});
  return items;
}

bool matches(const QString& display, const QString& resolved, const QString& filter) {
  if (filter.isEmpty()) return true;
  return display.contains(filter, Qt::CaseInsensitive) || resolved.contains(filter, Qt::CaseInsensitive);
}

// An empty name gives false because the loop never runs. Other white space, such as a line break,
// counts as content here, though savedName may still trim it away.
bool canSave(const QString& name) {
  for (const QChar c : name) {
    if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) return true;
  }
  return false;
}

QString savedName(const QString& name) {
  return QString::fromStdString(tessaly::UnicodeText::trimmed(name.toStdString()));
}

QString prefill(const tessaly::ResolvedName& name) {
  return name.isResolved() ? QString::fromStdString(name.display) : QString();
}

}  // namespace penwold::ConversationRows
