#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ingest/FilterPreview.h"
#include "ingest/FilterSet.h"
#include "ingest/FilterSuggestion.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace penwold {

class AppModel;

// The filters route's screen: the global exclusion rules (add, remove, add
// a suggestion), and for one owner's archive which conversations they would
// skip. Per-source rules are kept as they are by every change here.
class FiltersView final : public QWidget {
  Q_OBJECT

 public:
  struct Facts {
    std::function<std::vector<std::string>()> owners;
    std::function<tessaly::FilterSet()> filters;
    std::function<void(tessaly::FilterSet)> setFilters;
    std::function<void()> saveFilters;
    std::function<void(const std::string&)> previewFilters;
    std::function<std::optional<tessaly::FilterPreview>()> preview;
    std::function<std::vector<tessaly::FilterSuggestion>()> suggestions;
    // The ids of the sources registered now; rules kept for any other id
    // apply to nothing.
    std::function<std::vector<std::string>()> sourceIDs;
  };

  explicit FiltersView(AppModel& app, QWidget* parent = nullptr);
  explicit FiltersView(Facts facts, QWidget* parent = nullptr);

  void render();
  const std::string& selectedOwner() const { return selectedOwner_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  void change(const std::function<void(tessaly::FilterSet&)>& edit);
  void updateAddButton();

  Facts facts_;
  std::string selectedOwner_;
  QWidget* empty_ = nullptr;
  QWidget* main_ = nullptr;
  QVBoxLayout* owners_ = nullptr;
  QComboBox* kind_ = nullptr;
  QLineEdit* value_ = nullptr;
  QPushButton* add_ = nullptr;
  QVBoxLayout* rules_ = nullptr;
  QVBoxLayout* preview_ = nullptr;
};

}  // namespace penwold
