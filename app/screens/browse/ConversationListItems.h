#pragma once

#include <QAbstractListModel>
#include <QString>

#include <vector>

#include "contacts/ResolvedName.h"
#include "store/VorpStore.h"

namespace penwold {

class ReadingServices;

// The browser's rows: the filtered conversations, each with its resolved
// name. Names are resolved once per load and again when names change, so a
// filter keystroke over thousands of conversations only compares texts.
class ConversationListItems final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { captionRole = Qt::UserRole + 1, keyRole };

  explicit ConversationListItems(ReadingServices& services, QObject* parent = nullptr);

  void setConversations(std::vector<tessaly::VorpStore::ConversationSummary> conversations);
  void setFilter(const QString& filter);
  // Resolves every key again (a name was given or removed).
  void refreshNames();

  const tessaly::VorpStore::ConversationSummary& conversation(int row) const;
  const tessaly::ResolvedName& name(int row) const;
  // The row of a conversation in the filtered list, or -1.
  int rowOf(const std::string& key) const;
  bool isEmpty() const { return conversations_.empty(); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  void applyFilter();

  ReadingServices& services_;
  std::vector<tessaly::VorpStore::ConversationSummary> conversations_;
  std::vector<tessaly::ResolvedName> names_;
  std::vector<QString> displays_;  // the keys as QString
  std::vector<QString> resolved_;  // the resolved names as QString
  std::vector<int> shown_;          // indices into conversations_
  QString filter_;
};

}  // namespace penwold
