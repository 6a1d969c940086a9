/*
 * Shows the filter rules with a form to add one, a preview of what they skip, and suggested rules.
 * Everything it reads or changes goes through the functions in facts_, so the view itself keeps
 * little more than the selected owner. build() creates the lasting frame and the form once, while
 * render() empties and refills the owner, rule and preview areas. Each edit of the rules passes
 * through change(), which publishes, saves, asks for a new preview and renders.
 */
#include "app/screens/filters/FiltersView.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <set>

#include "app/widgets/BackupWidgets.h"
#include "app/screens/filters/FiltersScreenState.h"
#include "app/model/AppModel.h"
#include "common/Uuid.h"

namespace penwold {

using BackupWidgets::label;
using tessaly::FilterRule;
using Theme::TextStyle;

// Binds the view to the app by wrapping it in functions that hold a reference, so the app must
// outlive the view. The other constructor has finished by the time the signals are connected, so
// render() already has its widgets when the first one arrives.
FiltersView::FiltersView(AppModel& app, QWidget* parent)
    : FiltersView(
          Facts{[&app] { return app.owners(); }, [&app] { return app.sources().filters(); },
                [&app](tessaly::FilterSet set) { app.sources().setFilters(std::move(set)); },
                [&app] { app.sources().saveFilters(); },
                [&app](const std::string& owner) { app.sources().previewFilters(owner); },
                [&app] { return app.sources().filterPreview(); }, [&app] { return app.sources().filterSuggestions(); },
                [&app] {
                  // Without a registry the list stays empty, and then no per-source rule is
                  // counted.
                  std::vector<std::string> ids;
                  if (app.registry())
                    for (const tessaly::Source& source : app.registry()->sources) ids.push_back(source.id);
                  return ids;
                }},
          parent) {
  // The three signals can share one loop because their pointers have the same type. Each leads to
  // a full render(), which reads the current facts and needs nothing from the signal.
  for (auto signal :
       {&SourcesModel::filtersChanged, &SourcesModel::filterPreviewChanged, &SourcesModel::filterSuggestionsChanged})
    connect(&app.sources(), signal, this, &FiltersView::render);
  connect(&app, &AppModel::registryChanged, this, &FiltersView::render);
}

// facts_ has to be in place before render() calls into it. No owner is selected yet; that waits
// for the first show.
FiltersView::FiltersView(Facts facts, QWidget* parent) : QWidget(parent), facts_(std::move(facts)) {
  setObjectName(QStringLiteral("filtersView"));
  build();
  render();
}

// Asks for a new preview on each show, since archives or rules may have changed while the screen
// was hidden.
void FiltersView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Applies only while nothing is selected, so coming back to the screen keeps the user's choice
  // of owner.
  if (selectedOwner_.empty()) {
    const auto owners = facts_.owners();
    if (!owners.empty()) selectedOwner_ = owners.front();
  }
  facts_.previewFilters(selectedOwner_);
  render();
}

// Runs once, from the constructor. The form lives here and not in render(), so text being typed
// survives a refresh caused by a signal.
void FiltersView::build() {
  QVBoxLayout* column = BackupWidgets::scrollingColumn(this, QMargins(18, 18, 18, 18), 18);
  column->addWidget(BackupWidgets::screenTitle(QStringLiteral("Filters")));
  column->addWidget(label(QStringLiteral("Stop archiving conversations you do not need to keep, like marketing texts "
                                         "and verification codes. Filters only affect NEW messages. Nothing already "
                                         "archived is ever deleted, and filtered conversations stay visible here so "
                                         "you can always see what is being skipped."),
                          TextStyle::body, "secondary"));
  empty_ = label(QStringLiteral("No archives yet. Run a scan first, then filters can show you what they would "
                                "affect."),
                 TextStyle::body, "secondary");
  empty_->setObjectName(QStringLiteral("noArchivesLabel"));
  column->addWidget(empty_);

  // Holds everything that needs at least one archive, so render() can swap it for the empty notice
  // with two calls.
  main_ = new QWidget;
  auto* mainLayout = new QVBoxLayout(main_);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  mainLayout->setSpacing(18);
  auto* ownerRow = new QHBoxLayout;
  ownerRow->addWidget(label(QStringLiteral("Archive")), 0);
  // The holder keeps the segments' place in the row while render() clears and refills the layout
  // inside it.
  auto* ownerHolder = new QWidget;
  owners_ = new QVBoxLayout(ownerHolder);
  owners_->setContentsMargins(0, 0, 0, 0);
  ownerRow->addWidget(ownerHolder, 1);
  mainLayout->addLayout(ownerRow);

  mainLayout->addWidget(label(QStringLiteral("Add a rule"), TextStyle::headline));
  auto* addRow = new QHBoxLayout;
  kind_ = new QComboBox;
  kind_->setObjectName(QStringLiteral("ruleKindPicker"));
  kind_->setFixedWidth(210);
  // The enum travels as item data and the handlers read currentData(), so the order of the entries
  // can change without touching them.
  kind_->addItem(QStringLiteral("Exact number or email"), static_cast<int>(FilterRule::Kind::handle));
  kind_->addItem(QStringLiteral("Contains text"), static_cast<int>(FilterRule::Kind::contains));
  kind_->addItem(QStringLiteral("All shortcodes"), static_cast<int>(FilterRule::Kind::shortcode));
  addRow->addWidget(kind_);
  value_ = new QLineEdit;
  value_->setObjectName(QStringLiteral("ruleValueField"));
  value_->setPlaceholderText(QStringLiteral("e.g. 26290 or no-reply"));
  addRow->addWidget(value_, 1);
  add_ = new QPushButton(QStringLiteral("Add Rule"));
  add_->setObjectName(QStringLiteral("addRuleButton"));
  add_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  addRow->addWidget(add_);
  // Takes the field's room while the field is hidden (all shortcodes).
  auto* filler = new QWidget;
  filler->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  filler->hide();
  addRow->addWidget(filler, 1);
  mainLayout->addLayout(addRow);
  // Connected after the items were added, so the first selection does not reach it. The starting
  // state is therefore set by hand: field visible, filler hidden, and updateAddButton() called at
  // the end of build().
  connect(kind_, &QComboBox::currentIndexChanged, this, [this, filler] {
    const auto kind = static_cast<FilterRule::Kind>(kind_->currentData().toInt());
    value_->setVisible(kind != FilterRule::Kind::shortcode);
    filler->setVisible(kind == FilterRule::Kind::shortcode);
    updateAddButton();
  });
  // Clearing the field after an add also lands here, which disables the button again for the kinds
  // that need a value.
  connect(value_, &QLineEdit::textChanged, this, &FiltersView::updateAddButton);
  connect(add_, &QPushButton::clicked, this, [this] {
    const auto kind = static_cast<FilterRule::Kind>(kind_->currentData().toInt());
    const std::string value = value_->text().toStdString();
    // The same test that enables the button is repeated at the click, so no rule is added that the
    // button's state would have refused.
    if (!FiltersScreenState::canAdd(kind, value)) return;
    // Capturing by reference is fine because change() runs the edit before it returns and does not
    // keep it.
    change([&](tessaly::FilterSet& set) {
      set.global.push_back(FiltersScreenState::newRule(tessaly::Uuid::make(), kind, value));
    });
    value_->clear();
  });

  mainLayout->addWidget(label(QStringLiteral("Active rules"), TextStyle::headline));
  auto* rulesHolder = new QWidget;
  rules_ = new QVBoxLayout(rulesHolder);
  rules_->setContentsMargins(0, 0, 0, 0);
  mainLayout->addWidget(rulesHolder);
  auto* previewHolder = new QWidget;
  preview_ = new QVBoxLayout(previewHolder);
  preview_->setContentsMargins(0, 0, 0, 0);
  preview_->setSpacing(10);
  mainLayout->addWidget(previewHolder);
  column->addWidget(main_);
  // Needs both the picker and the field to exist. At this point the field is empty and the first
  // kind needs a value, so the button starts disabled.
  updateAddButton();
}

void FiltersView::updateAddButton() {
  const auto kind = static_cast<FilterRule::Kind>(kind_->currentData().toInt());
  add_->setEnabled(FiltersScreenState::canAdd(kind, value_->text().toStdString()));
}

// The one path for editing rules: the edit works on a copy of the whole set, which then replaces
// the published one. Callers change only the part they mean to and need not save or refresh
// themselves.
void FiltersView::change(const std::function<void(tessaly::FilterSet&)>& edit) {
  // The published rules change first: the next scan uses them whatever the
  // save reports. Per-source rules are carried over untouched.
  tessaly::FilterSet set = facts_.filters();
  edit(set);
  facts_.setFilters(set);
  facts_.saveFilters();
  // Asked for after the new rules are set, so that the preview is not requested while the old ones
  // are still in place.
  facts_.previewFilters(selectedOwner_);
  // Makes the list follow the edit without waiting for a signal; a view built directly from Facts
  // has none connected.
  render();
}

// Rebuilds the three changing areas from scratch on each call, so rows never have to be matched
// with earlier ones. The click handlers outlive this call and therefore hold copies of ids, owners
// and rules, not references to its locals.
void FiltersView::render() {
  const auto owners = facts_.owners();
  empty_->setVisible(owners.empty());
  main_->setVisible(!owners.empty());
  BackupWidgets::clear(owners_);
  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  for (const std::string& owner : owners) {
    auto* segment = new QPushButton(QString::fromStdString(owner));
    segment->setObjectName(QStringLiteral("ownerSegment"));
    segment->setCheckable(true);
    segment->setChecked(owner == selectedOwner_);
    connect(segment, &QPushButton::clicked, this, [this, owner] {
      // A checkable button has already switched itself off when the selected segment is clicked
      // again. Rendering anew restores its checked look, and no new preview is requested.
      if (owner == selectedOwner_) {
        render();
        return;
      }
      selectedOwner_ = owner;
      facts_.previewFilters(owner);
      render();
    });
    segments->addWidget(segment);
  }
  segments->addStretch(1);
  owners_->addLayout(segments);

  const tessaly::FilterSet set = facts_.filters();
  // sourceIDs may be left unset in the facts. It then counts as an empty list, and no per-source
  // line appears.
  const std::vector<std::string> ids = facts_.sourceIDs ? facts_.sourceIDs() : std::vector<std::string>{};
  const FiltersScreenState s = FiltersScreenState::make(set, facts_.preview(), facts_.suggestions(),
                                                        std::set<std::string>(ids.begin(), ids.end()));
  BackupWidgets::clear(rules_);
  if (s.rules.empty())
    rules_->addWidget(label(QStringLiteral("No rules. Everything is being archived."), TextStyle::body, "secondary"));
  for (const auto& rule : s.rules) {
    auto* rowWidget = new QWidget;
    rowWidget->setObjectName(QStringLiteral("ruleRow"));
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(BackupWidgets::symbol(QStringLiteral("line.3.horizontal.decrease.circle"), "secondary"), 0,
                   Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    QLabel* text = label(QString::fromStdString(rule.text));
    text->setObjectName(QStringLiteral("ruleText"));
    texts->addWidget(text);
    if (rule.note) texts->addWidget(label(QString::fromStdString(*rule.note), TextStyle::caption, "secondary"));
    row->addLayout(texts, 1);
    auto* remove = new QPushButton(QStringLiteral("Remove"));
    remove->setObjectName(QStringLiteral("removeRuleButton"));
    // The rule is found by its id in the set as it is at the click, so additions or removals since
    // this row was drawn cannot make it hit another one.
    const std::string id = rule.id;
    connect(remove, &QPushButton::clicked, this, [this, id] {
      change([&](tessaly::FilterSet& set) {
        std::erase_if(set.global, [&](const FilterRule& r) { return r.id == id; });
      });
    });
    row->addWidget(remove, 0, Qt::AlignTop);
    rules_->addWidget(rowWidget);
  }

  BackupWidgets::clear(preview_);
  // The summary is present exactly when there is a preview. The per-source line and the skipped
  // rows are filled only then as well, so nesting them here loses nothing.
  if (s.summary) {
    preview_->addWidget(label(QStringLiteral("What this does"), TextStyle::headline));
    QFrame* box = BackupWidgets::card(QStringLiteral("previewSummary"), QStringLiteral("blue"), nullptr, 10);
    box->layout()->addWidget(label(QString::fromStdString(*s.summary)));
    preview_->addWidget(box);
    if (s.perSourceLine) {
      QLabel* line = label(QString::fromStdString(*s.perSourceLine), TextStyle::caption, "secondary");
      line->setObjectName(QStringLiteral("perSourceRulesLine"));
      preview_->addWidget(line);
    }
    if (!s.skipped.empty()) {
      QLabel* heading = label(QStringLiteral("Skipped conversations (still in your archive)"));
      heading->setFont(Theme::font(TextStyle::body, QFont::Bold));
      preview_->addWidget(heading);
      for (const auto& skipped : s.skipped) {
        QFrame* rowFrame = BackupWidgets::card(QStringLiteral("skippedRow"), QStringLiteral("orange"), nullptr, 8, 2);
        auto* row = new QHBoxLayout;
        row->addWidget(BackupWidgets::symbol(QStringLiteral("nosign"), "orange"), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->addWidget(label(QString::fromStdString(skipped.name)));
        texts->addWidget(label(QString::fromStdString(skipped.explanation), TextStyle::caption, "secondary"));
        row->addLayout(texts, 1);
        QLabel* count = label(QString::fromStdString(skipped.count), TextStyle::caption, "secondary");
        // Keeps a short text such as "80 kept" on one line while the name and explanation beside
        // it take the remaining width.
        count->setWordWrap(false);
        row->addWidget(count, 0, Qt::AlignTop);
        // layout() returns the base class, which has no addLayout(). The cast relies on the card
        // being built with a vertical box layout.
        static_cast<QVBoxLayout*>(rowFrame->layout())->addLayout(row);
        preview_->addWidget(rowFrame);
      }
      // Set only when more than the capped number of rows were skipped, so it always follows a
      // full list.
      if (s.moreLine) {
        QLabel* more = label(QString::fromStdString(*s.moreLine), TextStyle::caption, "secondary");
        more->setObjectName(QStringLiteral("moreLine"));
        preview_->addWidget(more);
      }
    }
  }
  // Stands outside the summary branch, so suggestions appear without a preview too. They share the
  // preview's layout and are cleared along with it.
  if (!s.suggestions.empty()) {
    preview_->addWidget(label(QStringLiteral("Suggestions"), TextStyle::headline));
    preview_->addWidget(label(QStringLiteral("These look automated. Nothing is applied until you add it."),
                              TextStyle::caption, "secondary"));
    // The rows carry only text, so the rules are fetched again. Index i fits both lists because
    // the rows are the first suggestions in unchanged order; this needs suggestions() to give the
    // same list as it did for make() above.
    const auto all = facts_.suggestions();
    for (size_t i = 0; i < s.suggestions.size(); ++i) {
      auto* rowWidget = new QWidget;
      rowWidget->setObjectName(QStringLiteral("suggestionRow"));
      auto* row = new QHBoxLayout(rowWidget);
      row->setContentsMargins(0, 0, 0, 0);
      auto* texts = new QVBoxLayout;
      QLabel* value = label(QString::fromStdString(s.suggestions[i].value));
      value->setFont(Theme::font(TextStyle::body, QFont::Bold));
      texts->addWidget(value);
      QLabel* from = label(QString::fromStdString(s.suggestions[i].conversation), TextStyle::caption, "secondary");
      from->setObjectName(QStringLiteral("suggestionConversation"));
      texts->addWidget(from);
      texts->addWidget(label(QString::fromStdString(s.suggestions[i].rationale), TextStyle::caption, "secondary"));
      row->addLayout(texts, 1);
      auto* add = new QPushButton(QStringLiteral("Add"));
      add->setObjectName(QStringLiteral("addSuggestionButton"));
      // The suggested rule is added just as it came, with its own id and effect, and does not pass
      // through newRule().
      const FilterRule rule = all[i].rule;
      connect(add, &QPushButton::clicked, this,
              [this, rule] { change([&](tessaly::FilterSet& set) { set.global.push_back(rule); }); });
      row->addWidget(add, 0, Qt::AlignTop);
      preview_->addWidget(rowWidget);
    }
  }
}

}  // namespace penwold
