#pragma once

#include <QPersistentModelIndex>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

#include "store/VorpStore.h"

class QComboBox;
class QElapsedTimer;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

namespace penwold {

class AppModel;
class SearchResultsModel;

// The search route's screen: a full-text search over one owner's archive,
// the newest 200 hits under a line with the total and the time taken. The
// search and its count run off the main thread; a screen shows one search
// at a time.
class SearchView final : public QWidget {
  Q_OBJECT

 public:
  explicit SearchView(AppModel& model, QWidget* parent = nullptr);
  ~SearchView() override;

  // Runs the search for the typed text and the chosen owner (Return in the
  // field and the "Search" button); ignored for an empty text or while a
  // search runs.
  void runSearch();

  const QString& owner() const { return owner_; }
  bool isSearching() const { return isSearching_; }
  bool searched() const { return searched_; }
  int64_t totalMatches() const { return totalMatches_; }
  // Why the last search failed; absent when it answered.
  const std::optional<QString>& problem() const { return problem_; }
  const std::vector<tessaly::VorpStore::SearchHit>& results() const { return results_; }
  // The rows the result list shows.
  const SearchResultsModel& rows() const { return *rows_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ownersChanged();
  void render();
  void fillResults();
  // Lets the user select the text of the row under the pointer.
  void makeTextSelectable(const QModelIndex& index);

  AppModel& model_;

  QString owner_;
  std::vector<tessaly::VorpStore::SearchHit> results_;
  std::vector<std::string> names_;  // each hit's name, resolved with the search
  int64_t totalMatches_ = 0;
  bool searched_ = false;
  bool isSearching_ = false;
  std::optional<double> elapsed_;
  std::optional<QString> problem_;
  QString lastQuery_;

  QLineEdit* queryField_;
  QComboBox* ownerPicker_;
  QPushButton* searchButton_;
  QStackedWidget* content_;
  QWidget* progress_;
  QWidget* noResults_;  // holds the placeholder built from the query
  QWidget* noResultsView_ = nullptr;
  QWidget* failed_;  // holds the placeholder built from the problem
  QWidget* failedView_ = nullptr;
  QWidget* nothingToSearch_;
  QWidget* intro_;
  QWidget* resultsPage_;
  QLabel* total_;
  QLabel* showing_;
  QLabel* elapsedLabel_;
  SearchResultsModel* rows_;
  QListView* list_;
  QPersistentModelIndex selectableRow_;
};

}  // namespace penwold
