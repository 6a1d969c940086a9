/*
 * Each dialog call records its request, then takes the front answer of one queue shared by all
 * three kinds, so a test queues answers in the order the dialogs open, whatever their kind.
 */
#include "app/support/FakeFileDialogs.h"

namespace penwold::test {

std::optional<QString> FakeFileDialogs::next() {
  // An empty queue and a queued nullopt look the same to the caller: both are a cancel.
  if (answers.empty()) return std::nullopt;
  std::optional<QString> answer = answers.front();
  answers.pop_front();
  return answer;
}

std::optional<QString> FakeFileDialogs::saveFile(QWidget*, const QString& title, const QString& suggestedPath,
                                                 const QString& filter, const QString& message) {
  requests.push_back({Kind::saveFile, title, suggestedPath, filter, message});
  return next();
}

std::optional<QString> FakeFileDialogs::openFile(QWidget*, const QString& title, const QString& startFolder,
                                                 const QString& filter) {
  requests.push_back({Kind::openFile, title, startFolder, filter, {}});
  return next();
}

std::optional<QString> FakeFileDialogs::chooseFolder(QWidget*, const QString& title, const QString& startFolder) {
  requests.push_back({Kind::chooseFolder, title, startFolder, {}, {}});
  return next();
}

}  // namespace penwold::test
