/*
 * Searches one owner's archive and keeps the contact names shown for its handles. File and store
 * work runs as jobs on the executor, and each result comes back through a callback that updates
 * the model or answers the caller. Searches and contact loads share one resolver, which is changed
 * in place as names typed by the user or contact cards arrive. Typed names take two steps:
 * setOverrides changes the held copy, then saveContactOverrides applies it to the resolver and
 * writes it to disk.
 */
#include "app/model/ReadingModel.h"

#include <utility>

#include "app/model/AppState.h"
#include "app/model/ModelFields.h"
#include "common/Path.h"
#include "platform/FileSystem.h"
#include "platform/PlatformPaths.h"
#include "records/VorpError.h"
#include "settings/SettingsLayout.h"

namespace penwold {

using tessaly::FileSystem::exists;
namespace Path = tessaly::Path;

namespace {

// A search that could not answer. An index that misses committed rows says
// so in the archive's own sentence, which says what mends it.
std::string searchProblem(const std::string& owner, const std::exception& e) {
  // The pointer form of dynamic_cast gives null for other exception types instead of throwing, so
  // those fall through to the general sentence below.
  const auto* error = dynamic_cast<const tessaly::VorpError*>(&e);
  if (error != nullptr && error->kind() == tessaly::VorpError::Kind::searchIndexIncomplete) return errorText(e);
  return "Could not search " + owner + "'s archive: " + errorText(e);
}

}  // namespace

// The resolver starts with no overrides and an empty directory, so names can be resolved before
// loadContactOverrides or reloadContacts has run.
ReadingModel::ReadingModel(AppState& state)
    : state_(state),
      resolver_(std::make_shared<tessaly::LayeredContactResolver>(
          tessaly::ContactOverrides{}, tessaly::ContactDirectory{}, tessaly::ContactsAuthorization::notRequested)),
      jobs_(state.environment().executor) {}

ReadingModel::~ReadingModel() = default;

// ---------------------------------------------------------------- the archive

std::function<std::shared_ptr<tessaly::VorpStore>()> ReadingModel::storeOpener(const std::string& owner) {
  // The path is looked up now and copied into the opener, so a worker that runs it does not read
  // state_.
  const std::optional<std::string> path = state_.storePath(owner);
  // The opener may run on a worker: its failure reaches lastError through a
  // sink made here, on the main thread.
  const auto report = jobs_.sink<std::string>([this](const std::string& text) { state_.setLastError(text); });
  return [report, path, owner]() -> std::shared_ptr<tessaly::VorpStore> {
    // No path or no file gives null without a report; only a file that exists and fails to open
    // reaches lastError.
    if (!path || !exists(*path)) return nullptr;
    try {
      return std::make_shared<tessaly::VorpStore>(*path, tessaly::VorpStore::OpenMode::inspect);
    } catch (const std::exception& e) {
      report("Could not open " + owner + "'s archive: " + errorText(e) + ". The vorp file exists but is not readable.");
      return nullptr;
    }
  };
}

void ReadingModel::searchArchive(const std::string& query, const std::string& owner, int limit,
                                 std::function<void(SearchAnswer)> done, NameHandle nameHandle) {
  auto open = storeOpener(owner);
  // The job holds its own shared reference to the resolver, so the object stays alive for as long
  // as the search needs it.
  jobs_.start<SearchAnswer>(
      Jobs::Lane::read,
      [open, query, owner, limit, nameHandle = std::move(nameHandle), resolver = resolver_](const JobToken&) {
        SearchAnswer answer;
        // A missing archive is no hits and a count of 0; the opener reports
        // an unreadable one itself.
        const std::shared_ptr<tessaly::VorpStore> store = open();
        if (!store) return answer;
        try {
          answer.hits = store->search(query, owner, std::nullopt, std::nullopt, std::nullopt, limit);
          // The count is asked for without the limit, so it can exceed the number of hits: with a
          // limit of 50, hits may hold 50 while count says 200.
          answer.count = store->searchCount(query, owner);
          // names runs parallel to hits, so names[2] belongs to hits[2]; without a nameHandle it
          // stays empty and must not be indexed.
          if (nameHandle) {
            answer.names.reserve(answer.hits.size());
            for (const auto& hit : answer.hits)
              answer.names.push_back(resolver->resolve(nameHandle(hit), hit.chatDisplayName).display);
          }
        } catch (const std::exception& e) {
          // A throw from searchCount or the name loop comes after hits is filled, so everything is
          // reset and a problem never arrives with partial results.
          answer.hits.clear();
          answer.names.clear();
          answer.count = 0;
          answer.problem = searchProblem(owner, e);
        }
        return answer;
      },
      [done](SearchAnswer answer) {
        if (done) done(std::move(answer));
      },
      [done](const std::optional<std::string>& escaped) {
        // Without text in escaped there is no failure to pass on, so done is not called from here.
        if (escaped && done) done(SearchAnswer{{}, 0, escaped, {}});
      });
}

// ---------------------------------------------------------------- names

void ReadingModel::loadContactOverrides() {
  try {
    // If the load throws, the assignment does not happen: overrides_ and the resolver keep what
    // they had.
    overrides_ = tessaly::ContactOverrides::load(tessaly::SettingsLayout(state_.configDir()).contactOverridesPath());
    resolver_->replaceOverrides(overrides_);
  } catch (const std::exception& e) {
    // The file stays as it is: saves refuse to replace names the user typed.
    overridesBlocked_ = true;
    state_.setLastError("Could not load your saved contact names (" + errorText(e) +
                        "). Names you entered are not being applied.");
  }
}

void ReadingModel::setOverrides(tessaly::ContactOverrides overrides) {
  if (assign(overrides_, std::move(overrides))) Q_EMIT overridesChanged();
}

void ReadingModel::saveContactOverrides() {
  // The resolver is updated before the write, so a failed save still leaves the new names in use
  // for this session.
  resolver_->replaceOverrides(overrides_);
  try {
    overrides_.save(tessaly::SettingsLayout(state_.configDir()).contactOverridesPath(), overridesBlocked_);
  } catch (const std::exception& e) {
    state_.setLastError("Could not save the name you entered: " + errorText(e) + ". It will be lost when you quit.");
  }
}

void ReadingModel::reloadContacts() {
  const std::string folder = Path::join(state_.configDir(), "Contacts");
  using LoadResult = tessaly::SystemContacts::LoadResult;
  jobs_.start<LoadResult>(
      Jobs::Lane::work,
      [folder](const JobToken&) {
        LoadResult result = tessaly::SystemContacts::load(folder);
        // Penwold.conf's folder: where cards are put by mistake.
        result.misplacedCards = tessaly::SystemContacts::misplacedCardsFolder(
            folder, Path::join(tessaly::PlatformPaths::configHome(), "Tessaly"));
        return result;
      },
      [this](LoadResult result) { applyContactsLoad(result); },
      [this](const auto& escaped) { state_.reportEscaped(escaped); });
}

void ReadingModel::applyContactsLoad(const tessaly::SystemContacts::LoadResult& result) {
  // The resolver changes before the signals go out, so a slot that resolves names again already
  // gets the new directory.
  resolver_->replaceDirectory(result.directory, result.authorization);
  if (assign(contactsAuthorization_, result.authorization)) Q_EMIT contactsAuthorizationChanged();
  if (assign(contactsLoadedCount_, result.directory.entryCount())) Q_EMIT contactsLoadedCountChanged();
  if (assign(contactsScanned_, result.contactsScanned)) Q_EMIT contactsScannedChanged();
  if (assign(misplacedContactCards_, result.misplacedCards)) Q_EMIT misplacedContactCardsChanged();
  if (result.error) state_.setLastError("Contacts is available but could not be read: " + *result.error);
}

void ReadingModel::requestContactsAccess() {
  const std::string folder = Path::join(state_.configDir(), "Contacts");
  jobs_.start<tessaly::ContactsAuthorization>(
      Jobs::Lane::work, [folder](const JobToken&) { return tessaly::SystemContacts::requestAccess(folder); },
      [this](tessaly::ContactsAuthorization answer) {
        // The authorized answer is not stored here; reloadContacts publishes it later together
        // with the cards it loaded.
        if (answer == tessaly::ContactsAuthorization::authorized) {
          reloadContacts();
          return;
        }
        if (assign(contactsAuthorization_, answer)) Q_EMIT contactsAuthorizationChanged();
        // Any other answer installs an empty directory, so names from cards loaded earlier are no
        // longer supplied by it.
        resolver_->replaceDirectory(tessaly::ContactDirectory{}, answer);
      },
      [this](const auto& escaped) { state_.reportEscaped(escaped); });
}

}  // namespace penwold
