#pragma once

#include <QString>

#include <deque>
#include <optional>
#include <vector>

#include "app/ports/FileDialogs.h"

namespace penwold::test {

// Answers each dialog with the next queued answer (std::nullopt, the user
// cancelling, when none is queued) and records every request.
class FakeFileDialogs final : public FileDialogs {
 public:
  enum class Kind { saveFile, openFile, chooseFolder };
  struct Request {
    Kind kind;
    QString title;
    QString path;  // suggested path or start folder
    QString filter;
    QString message;  // the save dialog's note
  };

  std::optional<QString> saveFile(QWidget* parent, const QString& title, const QString& suggestedPath,
                                  const QString& filter, const QString& message) override;
  void savedTo(const QString& path) override { saved.push_back(path); }
  std::optional<QString> openFile(QWidget* parent, const QString& title, const QString& startFolder,
                                  const QString& filter) override;
  std::optional<QString> chooseFolder(QWidget* parent, const QString& title, const QString& startFolder) override;

  std::deque<std::optional<QString>> answers;
  std::vector<Request> requests;
  // The paths the app said it wrote (savedTo).
  std::vector<QString> saved;

 private:
  std::optional<QString> next();
};

}  // namespace penwold::test
