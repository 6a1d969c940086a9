#pragma once

#include <QDialog>

#include <functional>
#include <string>

#include "settings/ContributingMac.h"

class QLineEdit;
class QPushButton;

namespace penwold {

// The sheet that gives a Mac a new label on the household list. "Save"
// hands the name as typed (the model trims it and refuses a blank one);
// it is off while the name is only blanks.
class RenameMacView final : public QDialog {
  Q_OBJECT

 public:
  RenameMacView(tessaly::ContributingMac mac, std::function<void(const std::string&)> onSave,
                std::function<void()> onCancel, QWidget* parent = nullptr);

  const tessaly::ContributingMac& mac() const { return mac_; }

 private:
  tessaly::ContributingMac mac_;
  QLineEdit* name_;
  QPushButton* save_;
};

}  // namespace penwold
