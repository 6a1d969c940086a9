#pragma once

#include <QString>

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "app/ports/NotificationCenter.h"

namespace penwold::test {

// An in-process notification service: records every notification shown and
// keeps what is on screen by identifier (a repeat replaces). Titles listed
// in refuseTitles are not taken.
class FakeNotificationCenter final : public NotificationCenter {
 public:
  struct Shown {
    QString identifier;
    QString title;
    QString body;
  };

  Authorization authorization() override;
  bool show(const QString& identifier, const QString& title, const QString& body) override;
  void withdraw(const QString& identifier) override;

  void setAuthorization(Authorization authorization);
  void refuseTitle(const QString& title);
  std::vector<Shown> history() const;
  std::map<QString, Shown> onScreen() const;
  int authorizationReads() const;

 private:
  mutable std::mutex lock_;
  Authorization authorization_ = Authorization::authorized;
  std::set<QString> refused_;
  std::vector<Shown> history_;
  std::map<QString, Shown> onScreen_;
  int authorizationReads_ = 0;
};

}  // namespace penwold::test
