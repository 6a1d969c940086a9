#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/Jobs.h"
#include "contacts/ContactOverrides.h"
#include "contacts/ContactsAuthorization.h"
#include "contacts/LayeredContactResolver.h"
#include "contacts/SystemContacts.h"
#include "store/VorpStore.h"

namespace penwold {

class AppState;

// What the reading screens ask of the archive: its stores opened for
// reading, the search, and the names shown for handles (the address book and
// the names the user typed). Part of AppModel (see there for the rules every
// part follows).
class ReadingModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(tessaly::ContactsAuthorization contactsAuthorization READ contactsAuthorization NOTIFY
                 contactsAuthorizationChanged)
  Q_PROPERTY(qint64 contactsLoadedCount READ contactsLoadedCount NOTIFY contactsLoadedCountChanged)
  Q_PROPERTY(qint64 contactsScanned READ contactsScanned NOTIFY contactsScannedChanged)
  Q_PROPERTY(tessaly::ContactOverrides overrides READ overrides WRITE setOverrides NOTIFY overridesChanged)

 public:
  // A search's answer: the newest hits up to the limit, the number of all
  // matches, and why the search failed (then no hits and a count of 0);
  // when asked for, the name shown for each hit, in the hits' order.
  struct SearchAnswer {
    std::vector<tessaly::VorpStore::SearchHit> hits;
    int64_t count = 0;
    std::optional<std::string> problem;
    std::vector<std::string> names;
  };
  // The handle a hit is named by (the screen's rule).
  using NameHandle = std::function<std::string(const tessaly::VorpStore::SearchHit&)>;

  explicit ReadingModel(AppState& state);
  ~ReadingModel() override;

  // Start-up: the names the user typed (contacts-overrides.json).
  void loadContactOverrides();

  // ---- the archive ----

  // Opens the owner's store for reading, usable from a background job: takes
  // the root now, and reports an open failure to lastError on the main
  // thread. Gives nullptr when there is no archive or it cannot be opened.
  std::function<std::shared_ptr<tessaly::VorpStore>()> storeOpener(const std::string& owner);
  // The search screen's search: the hits and the count of all matches, read
  // together off the main thread (on the pool of reads); `done` always
  // receives the answer, a failed query as no hits with its problem. An
  // unreadable archive is reported to lastError by the opener. With
  // `nameHandle`, each hit's name is resolved there too (the handle it
  // gives, the hit's chat name), so the screen resolves none itself.
  void searchArchive(const std::string& query, const std::string& owner, int limit,
                     std::function<void(SearchAnswer)> done, NameHandle nameHandle = {});

  // ---- names ----

  tessaly::ContactsAuthorization contactsAuthorization() const { return contactsAuthorization_; }
  qint64 contactsLoadedCount() const { return contactsLoadedCount_; }
  qint64 contactsScanned() const { return contactsScanned_; }
  // Where contact cards lie unread beside Penwold.conf while the Contacts
  // folder is missing; none otherwise.
  const std::optional<std::string>& misplacedContactCards() const { return misplacedContactCards_; }

  const tessaly::ContactOverrides& overrides() const { return overrides_; }
  // The rename sheet changes the names, then calls saveContactOverrides().
  void setOverrides(tessaly::ContactOverrides overrides);
  void saveContactOverrides();

  // Resolves handles to names for the screens and exports; safe from any
  // thread (it keeps its own lock).
  const std::shared_ptr<tessaly::LayeredContactResolver>& resolver() const { return resolver_; }

  // Loads the address book in the background and applies it.
  void reloadContacts();
  void requestContactsAccess();

 Q_SIGNALS:
  void contactsAuthorizationChanged();
  void contactsLoadedCountChanged();
  void contactsScannedChanged();
  void misplacedContactCardsChanged();
  void overridesChanged();

 private:
  // Hands a contacts load to the resolver and publishes its counts.
  void applyContactsLoad(const tessaly::SystemContacts::LoadResult& result);

  AppState& state_;
  tessaly::ContactsAuthorization contactsAuthorization_ = tessaly::ContactsAuthorization::notDetermined;
  int64_t contactsLoadedCount_ = 0;
  int64_t contactsScanned_ = 0;
  std::optional<std::string> misplacedContactCards_;
  tessaly::ContactOverrides overrides_;
  bool overridesBlocked_ = false;
  std::shared_ptr<tessaly::LayeredContactResolver> resolver_;

  // Declared last, so it goes first and no job's step reaches a
  // half-destroyed model.
  Jobs jobs_;
};

}  // namespace penwold
