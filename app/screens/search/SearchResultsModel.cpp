/*
 * Holds the finished rows of one search answer and serves them to the list by role. setRows swaps
 * them as a whole inside a model reset, on which the delegate drops its kept layouts.
 */
#include "app/screens/search/SearchResultsModel.h"

namespace penwold {

void SearchResultsModel::setRows(std::vector<SearchViewModel::Row> rows) {
  beginResetModel();
  // Pointers and references handed out by row() end here.
  rows_ = std::move(rows);
  endResetModel();
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const SearchViewModel::Row& r = row(index.row());
  switch (role) {
    case Qt::DisplayRole: return r.name;
    case guidRole: return r.guid;
    case dateRole: return r.date;
    case textRole: return r.text;
    case fromMeRole: return r.fromMe;
    // An empty QVariant, not an empty string, tells that there is no label.
    case corroborationRole: return r.corroboration ? QVariant(*r.corroboration) : QVariant();
    case corroborationTooltipRole: return r.corroboration ? QVariant(r.corroborationTooltip) : QVariant();
    case Qt::AccessibleTextRole: {
      QStringList parts{r.name};
      if (!r.date.isEmpty()) parts << r.date;
      parts << r.text;
      if (r.fromMe) parts << QStringLiteral("You");
      if (r.corroboration) parts << *r.corroboration;
      return parts.join(QStringLiteral(", "));
    }
    default: return {};
  }
}

Qt::ItemFlags SearchResultsModel::flags(const QModelIndex& index) const {
  // Rows carry no action and are never selected.
  return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

}  // namespace penwold
