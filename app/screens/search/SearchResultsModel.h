#pragma once

#include <QAbstractListModel>

#include <vector>

#include "app/screens/search/SearchViewModel.h"

namespace penwold {

// The search screen's hits as list rows, in the order the search gave them
// (newest first). Each hit is turned into its row once, when the answer
// arrives; the delegate draws only the rows on screen.
class SearchResultsModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    guidRole = Qt::UserRole + 1,
    dateRole,
    textRole,
    fromMeRole,
    corroborationRole,  // "corroborated in 3 sources", or no value
    corroborationTooltipRole,
  };

  using QAbstractListModel::QAbstractListModel;

  void setRows(std::vector<SearchViewModel::Row> rows);
  const SearchViewModel::Row& row(int index) const { return rows_[static_cast<size_t>(index)]; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  // DisplayRole is the name; AccessibleTextRole reads the whole row.
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  std::vector<SearchViewModel::Row> rows_;
};

}  // namespace penwold
