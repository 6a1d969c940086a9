#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "contacts/ResolvedName.h"
#include "store/VorpStore.h"

namespace penwold {

// The conversation browser's texts and rules, from a conversation summary
// and the name its key resolves to. No widgets.
namespace ConversationRows {

// What the browser's left pane shows, the first case that holds. A load
// shows the busy indicator alone only while there is no list yet; a list
// on screen stays while it is read again.
enum class ListState { loading, noSources, nothingArchived, list };

ListState listState(bool isLoading, bool hasSources, bool conversationsEmpty);
// The small indicator beside the filter field: a list on screen being read
// again.
bool showsRefreshing(bool isLoading, ListState state);

// "1 message", "2 messages", "0 messages".
QString messageCount(int64_t count);

// One row of the list.
struct Row {
  QString title;      // the resolved name
  QString handle;     // the handle, empty when the name is unresolved
  QString count;      // "12 messages"
  QString date;       // the last message's day, empty when undated
  QString accessibilityLabel;
  // The caption line: handle (when resolved), count and date joined by " · ".
  QString caption() const;
};

Row row(const tessaly::VorpStore::ConversationSummary& c, const tessaly::ResolvedName& name);

// The row's context menu, in order; an empty text stands for the divider.
struct MenuItem {
  enum class Action { rename, removeName, divider, copyHandle };
  Action action;
  QString title;
  bool destructive = false;
};
std::vector<MenuItem> contextMenu(const tessaly::ResolvedName& name);

// The filter test: the conversation's key contains the typed text, or else
// the resolved name does (case-insensitive, text used as typed).
bool matches(const QString& display, const QString& resolved, const QString& filter);

// The naming sheet: "Save" is enabled unless the name is only spaces and
// tabs; the name saved is trimmed of white space and line breaks, and
// nothing is saved when nothing remains.
bool canSave(const QString& name);
QString savedName(const QString& name);
// The field's first text: the name shown now, unless it is the handle itself.
QString prefill(const tessaly::ResolvedName& name);

}  // namespace ConversationRows
}  // namespace penwold
