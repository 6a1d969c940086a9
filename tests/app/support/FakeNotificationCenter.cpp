/*
 * Keeps two views of the notifications under one mutex: a history that only grows and a map of
 * what is on screen. The getters return copies, so a test can go through them while background
 * jobs still post.
 */
#include "app/support/FakeNotificationCenter.h"

namespace penwold::test {

NotificationCenter::Authorization FakeNotificationCenter::authorization() {
  std::lock_guard guard(lock_);
  ++authorizationReads_;
  return authorization_;
}

bool FakeNotificationCenter::show(const QString& identifier, const QString& title, const QString& body) {
  std::lock_guard guard(lock_);
  // Titles match exactly, and a refused one enters neither the history nor the screen.
  if (refused_.count(title)) return false;
  history_.push_back({identifier, title, body});
  onScreen_[identifier] = {identifier, title, body};
  return true;
}

void FakeNotificationCenter::withdraw(const QString& identifier) {
  std::lock_guard guard(lock_);
  // The history keeps its entry, and an identifier not on screen is ignored.
  onScreen_.erase(identifier);
}

void FakeNotificationCenter::setAuthorization(Authorization authorization) {
  std::lock_guard guard(lock_);
  authorization_ = authorization;
}

void FakeNotificationCenter::refuseTitle(const QString& title) {
  std::lock_guard guard(lock_);
  refused_.insert(title);
}

std::vector<FakeNotificationCenter::Shown> FakeNotificationCenter::history() const {
  std::lock_guard guard(lock_);
  return history_;
}

std::map<QString, FakeNotificationCenter::Shown> FakeNotificationCenter::onScreen() const {
  std::lock_guard guard(lock_);
  return onScreen_;
}

int FakeNotificationCenter::authorizationReads() const {
  std::lock_guard guard(lock_);
  return authorizationReads_;
}

}  // namespace penwold::test
