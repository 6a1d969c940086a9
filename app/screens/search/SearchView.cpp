/*
 * Builds the search screen, runs one search at a time and picks the page to show. Typing, a
 * changed registry and a search's start or answer alter the state, and render then derives the
 * page, the picker and the button from it. runSearch hands the query and owner to the model; the
 * callback stores the answer, has fillResults build the rows and then renders. Hovering a row
 * makes its text selectable by opening the delegate's label over it.
 */
#include "app/screens/search/SearchView.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/screens/search/SearchResultDelegate.h"
#include "app/screens/search/SearchResultsModel.h"
#include "app/screens/search/SearchViewModel.h"
#include "app/model/AppModel.h"
#include "app/theme/Theme.h"
#include "app/widgets/UnavailableView.h"

namespace penwold {
namespace {

QStringList ownerList(const AppModel& model) {
  QStringList out;
  for (const std::string& o : model.owners()) out << QString::fromStdString(o);
  return out;
}

QLabel* styled(QWidget* parent, Theme::TextStyle style, std::optional<Theme::Tint> tint = std::nullopt) {
  auto* label = new QLabel(parent);
  Theme::style(*label, style, tint);
  return label;
}

}  // namespace

// The header and the pages must exist before the signals are connected and before the closing
// ownersChanged, since that call renders and render uses the picker, the button and the pages.
SearchView::SearchView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("searchView"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(12, 12, 12, 12);
  queryField_ = new QLineEdit(this);
  queryField_->setObjectName(QStringLiteral("queryField"));
  queryField_->setPlaceholderText(QStringLiteral("Search all messages\u2026"));
  queryField_->setClearButtonEnabled(false);
  ownerPicker_ = new QComboBox(this);
  ownerPicker_->setObjectName(QStringLiteral("ownerPicker"));
  ownerPicker_->setFixedWidth(130);
  searchButton_ = new QPushButton(QStringLiteral("Search"), this);
  searchButton_->setObjectName(QStringLiteral("searchButton"));
  searchButton_->setDefault(true);
  header->addWidget(queryField_, 1);
  header->addWidget(ownerPicker_);
  header->addWidget(searchButton_);
  column->addLayout(header);

  content_ = new QStackedWidget(this);
  content_->setObjectName(QStringLiteral("content"));
  column->addWidget(content_, 1);

  progress_ = new QWidget(content_);
  {
    auto* box = new QVBoxLayout(progress_);
    auto* bar = new QProgressBar(progress_);
    bar->setObjectName(QStringLiteral("progress"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(60);
    box->addWidget(bar, 0, Qt::AlignCenter);
  }
  noResults_ = new QWidget(content_);
  noResults_->setObjectName(QStringLiteral("noResults"));
  // The layout stays empty here; render puts a new message into it each time the page is due. The
  // failure page works the same way.
  new QVBoxLayout(noResults_);
  noResults_->layout()->setContentsMargins(0, 0, 0, 0);
  failed_ = new QWidget(content_);
  failed_->setObjectName(QStringLiteral("searchFailed"));
  new QVBoxLayout(failed_);
  failed_->layout()->setContentsMargins(0, 0, 0, 0);
  auto* nothing = new UnavailableView(QStringLiteral("magnifyingglass"), QStringLiteral("Nothing to search yet"),
                                      QStringLiteral("Connect a source and run a scan first."), content_);
  nothing->setObjectName(QStringLiteral("nothingToSearch"));
  QPushButton* goToSources = nothing->addButton(QStringLiteral("Go to Sources"), QStringLiteral("goToSourcesButton"));
  nothingToSearch_ = nothing;
  intro_ = new UnavailableView(QStringLiteral("magnifyingglass"), QStringLiteral("Search your whole history"),
                               QStringLiteral("Every source, every year, at once."), content_);
  intro_->setObjectName(QStringLiteral("intro"));

  resultsPage_ = new QWidget(content_);
  {
    auto* box = new QVBoxLayout(resultsPage_);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    auto* summary = new QHBoxLayout;
    summary->setContentsMargins(12, 0, 12, 6);
    summary->setSpacing(6);
    total_ = styled(resultsPage_, Theme::TextStyle::caption);
    total_->setFont(Theme::font(Theme::TextStyle::caption, QFont::Medium));
    total_->setObjectName(QStringLiteral("summaryTotal"));
    showing_ = styled(resultsPage_, Theme::TextStyle::caption, Theme::Tint::secondary);
    showing_->setObjectName(QStringLiteral("summaryShowing"));
    elapsedLabel_ = styled(resultsPage_, Theme::TextStyle::caption, Theme::Tint::tertiary);
    elapsedLabel_->setObjectName(QStringLiteral("summaryElapsed"));
    summary->addWidget(total_);
    summary->addWidget(showing_);
    summary->addWidget(elapsedLabel_);
    summary->addStretch(1);
    box->addLayout(summary);
    // Rows are drawn by the delegate: only the rows on screen cost
    // anything, however many hits the list holds.
    rows_ = new SearchResultsModel(this);
    list_ = new QListView(resultsPage_);
    list_->setObjectName(QStringLiteral("resultList"));
    list_->setModel(rows_);
    // A view does not take ownership of its delegate, so the list is made its parent to have it
    // deleted.
    list_->setItemDelegate(new SearchResultDelegate(list_));
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    // Keeps the user from opening editors by click or key. openPersistentEditor still works from
    // code, and makeTextSelectable relies on that.
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Has the rows measured again when the list is resized, since their height depends on the
    // width.
    list_->setResizeMode(QListView::Adjust);
    // Rows past the first screenful are measured in later turns of the
    // event loop, so the window answers while the list fills.
    list_->setLayoutMode(QListView::Batched);
    list_->setBatchSize(25);
    // Without mouse tracking the list would not emit entered while no button is pressed, and no
    // text would become selectable on hover.
    list_->setMouseTracking(true);
    box->addWidget(list_, 1);
  }
  for (QWidget* page : {progress_, failed_, noResults_, nothingToSearch_, resultsPage_, intro_})
    content_->addWidget(page);

  // Each keystroke renders, because the button's state and the title of the no-results page depend
  // on the text in the field.
  connect(queryField_, &QLineEdit::textChanged, this, [this] { render(); });
  connect(queryField_, &QLineEdit::returnPressed, this, &SearchView::runSearch);
  connect(searchButton_, &QPushButton::clicked, this, &SearchView::runSearch);
  // activated comes from the user's choice alone, not from setCurrentText or addItems, so render
  // can set the picker without changing owner_.
  connect(ownerPicker_, &QComboBox::activated, this, [this](int index) {
    owner_ = ownerPicker_->itemText(index);  // no search until asked
  });
  connect(list_, &QListView::entered, this, &SearchView::makeTextSelectable);
  connect(goToSources, &QPushButton::clicked, this, [this] { model_.setRoute(Route::sources); });
  connect(&model_, &AppModel::registryChanged, this, &SearchView::ownersChanged);

  ownersChanged();
}

SearchView::~SearchView() = default;

void SearchView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The owner is settled when the screen is shown: defaultOwner gets the present choice and the
  // current owners. ownersChanged refills the picker but leaves owner_ alone.
  const QString chosen = SearchViewModel::defaultOwner(owner_, ownerList(model_));
  if (chosen != owner_) {
    owner_ = chosen;
    render();
  }
}

void SearchView::ownersChanged() {
  const QStringList owners = ownerList(model_);
  // Clearing and refilling move the picker's current index; the blocker keeps those steps silent
  // until the method ends. render then selects owner_ again, as the refilled picker stands on its
  // first entry.
  const QSignalBlocker block(ownerPicker_);
  ownerPicker_->clear();
  ownerPicker_->addItems(owners);
  render();
}

void SearchView::runSearch() {
  const QString query = queryField_->text();
  // Return in the field arrives here even while the button is disabled, so the conditions are
  // checked again. isSearching_ is cleared in the callback, so a search that never answered would
  // leave the screen on the progress page.
  if (query.isEmpty() || isSearching_) return;
  isSearching_ = true;
  render();

  // The text and owner as they are now, not trimmed.
  const std::string q = query.toStdString();
  const std::string o = owner_.toStdString();
  lastQuery_ = query;
  // Shared, because the callback reads the timer after this method has returned.
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  // The model runs the search; a missing or unreadable archive comes back
  // as no hits and a count of 0, a failing query with its problem, which is
  // shown instead of "no results".
  QPointer<SearchView> self(this);
  // The hits' names are resolved with the search, off the main thread.
  model_.reading().searchArchive(q, o, SearchViewModel::resultLimit, [self, started](ReadingModel::SearchAnswer answer) {
    // The view may be destroyed before the answer arrives; self is null then and the answer is
    // dropped.
    if (!self) return;
    self->results_ = std::move(answer.hits);
    self->names_ = std::move(answer.names);
    self->totalMatches_ = answer.count;
    self->problem_ = answer.problem ? std::optional<QString>(QString::fromStdString(*answer.problem)) : std::nullopt;
    // Nanoseconds to milliseconds: 12,500,000 becomes 12.5.
    self->elapsed_ = static_cast<double>(started->nsecsElapsed()) / 1e6;
    self->searched_ = true;
    self->isSearching_ = false;
    // The list is filled before render brings its page to the front.
    self->fillResults();
    self->render();
  }, &SearchViewModel::nameHandle);
}

void SearchView::fillResults() {
  // setRows below resets the model, on which the list drops its open label, so the remembered row
  // is forgotten too.
  selectableRow_ = QPersistentModelIndex();
  std::vector<SearchViewModel::Row> rows;
  rows.reserve(results_.size());
  // Names belong to hits by position, so they are used only when the counts match. Otherwise each
  // name is looked up here with the resolver, on the calling thread.
  const bool named = names_.size() == results_.size();
  for (size_t i = 0; i < results_.size(); ++i) {
    rows.push_back(named ? SearchViewModel::row(results_[i], QString::fromStdString(names_[i]))
                         : SearchViewModel::row(results_[i], *model_.reading().resolver()));
  }
  // Rows that surely overflow the list get its scroll bar before they are
  // laid out: a bar appearing afterwards would narrow every row and have
  // each laid out again. The list is never taller than the content area
  // (whose size holds even before the results page was first shown).
  const bool overflows = static_cast<int64_t>(rows.size()) * SearchResultDelegate::minimumHeight() > content_->height();
  // minimumHeight is a lower bound, so a true result is certain: 40 hits of at least 26 need 1,040
  // and overflow a height of 700. When the bound still fits, taller rows may overflow all the
  // same, and the bar then comes as needed. The policy must be set before setRows.
  list_->setVerticalScrollBarPolicy(overflows ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
  rows_->setRows(std::move(rows));
  list_->scrollToTop();
  const auto summary = SearchViewModel::summary(totalMatches_, static_cast<int64_t>(results_.size()), elapsed_);
  total_->setText(summary.total);
  showing_->setText(summary.showing.value_or(QString()));
  showing_->setVisible(summary.showing.has_value());
  elapsedLabel_->setText(summary.elapsed.value_or(QString()));
  elapsedLabel_->setVisible(summary.elapsed.has_value());
}

void SearchView::makeTextSelectable(const QModelIndex& index) {
  // Moving within the same row keeps its label open, and with it the text the user has selected.
  if (index == selectableRow_) return;
  if (selectableRow_.isValid()) list_->closePersistentEditor(selectableRow_);
  selectableRow_ = index;
  // A row without text gets no label but is still remembered, so the previous row's label stays
  // closed.
  if (index.isValid() && !rows_->row(index.row()).text.isEmpty()) list_->openPersistentEditor(index);
}

void SearchView::render() {
  const QStringList owners = ownerList(model_);
  ownerPicker_->setVisible(SearchViewModel::showsOwnerPicker(owners));
  // An owner missing from the list leaves the picker where it stands, as setCurrentText on a
  // picker without free input ignores unknown text.
  if (!owner_.isEmpty()) ownerPicker_->setCurrentText(owner_);
  searchButton_->setEnabled(SearchViewModel::canSearch(queryField_->text(), isSearching_));

  using C = SearchViewModel::Content;
  switch (SearchViewModel::content(isSearching_, searched_, results_.empty(), model_.registry()->sources.empty(),
                                   problem_.has_value())) {
    case C::searching: content_->setCurrentWidget(progress_); break;
    case C::failed:
      // Deleting the old message also takes it out of the layout, so repeated renders do not pile
      // messages up. problem_ is read unchecked below: content may answer failed only when its
      // last argument is true.
      delete failedView_;
      failedView_ = new UnavailableView(QStringLiteral("exclamationmark.triangle"), *problem_, QString(), failed_);
      failed_->layout()->addWidget(failedView_);
      content_->setCurrentWidget(failed_);
      break;
    case C::noResults:
      // Built from the text as it is now, like the platform's placeholder.
      delete noResultsView_;
      noResultsView_ =
          new UnavailableView(QStringLiteral("magnifyingglass"), SearchViewModel::noResultsTitle(queryField_->text()),
                              QStringLiteral("Check the spelling or try a new search."), noResults_);
      noResults_->layout()->addWidget(noResultsView_);
      content_->setCurrentWidget(noResults_);
      break;
    case C::nothingToSearch: content_->setCurrentWidget(nothingToSearch_); break;
    case C::results: content_->setCurrentWidget(resultsPage_); break;
    case C::intro: content_->setCurrentWidget(intro_); break;
  }
}

}  // namespace penwold
