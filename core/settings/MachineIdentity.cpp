/*
 * Decides which machine id this computer archives under, and tells its own machine.json from a
 * copied one by an HMAC of the id keyed with the host's id. forRun weighs a given id against the
 * file, leaving the file's side to resolveOn; apart then takes that result and changes it if the
 * archive keeps the same id under another host's mark. What they settle is saved in one record,
 * whose replacedIDs let later runs turn down a copied id without asking the archive. An unreadable
 * file makes these three throw before an id is generated or written, whereas storedOn merely
 * answers none.
 */
#include "settings/MachineIdentity.h"

#include <algorithm>
#include <span>

#include "common/Digest.h"
#include "common/Path.h"
#include "common/PlatformWords.h"
#include "common/UnicodeText.h"
#include "crypto/CryptoPrimitives.h"
#include "platform/HostMachineId.h"
#include "records/VorpError.h"
#include "settings/ConfigFile.h"

namespace tessaly {
namespace MachineIdentity {

std::string path(const std::string& configDir) {
  return Path::join(configDir, "machine.json");
}

std::string folderOfList(const std::string& listPath) {
  if (listPath.empty()) return {};
  const std::string folder = Path::parent(listPath);
  // A bare "sources.json" has to give "." and not "", because forRun and apart take an empty
  // folder as no settings folder and leave the identity file out.
  return folder.empty() ? std::string(".") : folder;
}

std::string hostMark(const std::string& hostID, const std::string& machineID) {
  // The message is part of the stored format: with other words here, marks already on disk would
  // no longer match, and each marked file would be judged another computer's and given a new id.
  const std::string message = "tessaly machine.json host\n" + machineID;
  const auto mac = CryptoPrimitives::hmacSha256(
      std::span(reinterpret_cast<const uint8_t*>(hostID.data()), hostID.size()),
      std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
  return Digest::toHex(mac.data(), mac.size());
}

namespace {

enum class Made { here, elsewhere, unknown };

// Whose `record` is: a file without a mark, or a host without an id, cannot
// say.
Made madeWhere(const Record& record, const std::optional<std::string>& hostID) {
  if (!hostID || !record.madeOnHost) return Made::unknown;
  // The mark covers the record's own id, so a marked file whose machineID is edited by hand also
  // counts as made elsewhere.
  return *record.madeOnHost == hostMark(*hostID, record.machineID) ? Made::here : Made::elsewhere;
}

std::optional<std::string> markOn(const std::optional<std::string>& hostID, const std::string& machineID) {
  return hostID ? std::optional<std::string>(hostMark(*hostID, machineID)) : std::nullopt;
}

Record newRecord(const std::string& id, TimePoint now, const std::optional<std::string>& hostID,
                 std::vector<std::string> replaced = {}) {
  // Computing the mark from the very id being stored keeps the two in step. Without a host id the
  // file goes out unmarked, and a later resolveOn that has one adds the mark.
  return Record{id, now, markOn(hostID, id), std::move(replaced)};
}

// Folds a missing file, an unreadable one and an empty id into none. A caller that might mint or
// let a given id stand must therefore check for an unreadable file first, as forRun does.
std::optional<Record> loadRecord(const std::string& configDir) {
  const ConfigFile::LoadOutcome<Record> outcome = ConfigFile::load<Record>(path(configDir));
  if (outcome.isUnreadable()) return std::nullopt;
  std::optional<Record> record = outcome.value();
  if (!record || record->machineID.empty()) return std::nullopt;
  return record;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::string unreadableText(const std::string& p, const std::string& reason) {
  return PlatformWords::text("This Mac's identity file at ") + p + " could not be read (" + reason +
         PlatformWords::text("). Refusing to mint a new one, because that would make this Mac "
                             "appear as a stranger on the household dashboard and make the real "
                             "machine look like it stopped archiving. Repair or move that file "
                             "aside.");
}

}  // namespace

ThisComputer resolveOn(const std::optional<std::string>& hostID, const std::string& configDir,
                       const std::function<std::string()>& generate, TimePoint now) {
  const std::string p = path(configDir);
  const ConfigFile::LoadOutcome<Record> outcome = ConfigFile::load<Record>(p);
  if (outcome.isUnreadable()) throw VorpError::sqlite(unreadableText(p, *outcome.reason()));
  std::optional<std::string> notice;
  std::vector<std::string> replaced;
  // No file and an empty id both skip the switch and reach the minting below, with no notice and
  // nothing in `replaced`.
  if (auto record = outcome.value(); record && !record->machineID.empty()) {
    switch (madeWhere(*record, hostID)) {
      case Made::here:
        return ThisComputer{record->machineID, std::nullopt, markOn(hostID, record->machineID)};
      case Made::unknown:
        // A file an older build wrote is this host's: the host that runs
        // first keeps it, and marks it so a later copy is known for one.
        // Unmarked, it serves as ever.
        if (hostID) {
          // A failed write costs only the mark: the id is already settled, and the next run finds
          // the file still unmarked and tries again.
          try {
            ConfigFile::save(newRecord(record->machineID, record->createdAt, hostID, record->replacedIDs), p,
                             /*blocked=*/false);
          } catch (const std::exception&) {
          }
        }
        return ThisComputer{record->machineID, std::nullopt, markOn(hostID, record->machineID)};
      case Made::elsewhere:
        // Copied with the home folder from another computer: that id and
        // every record under it are the other computer's. This file is this
        // computer's own copy, so it takes the new id.
        notice = "this computer's identity file " + p + " was made on another computer (machine id " +
                 record->machineID + "), so this computer takes an id of its own";
        // The list grows along a chain of copies: a copied file with id A and replacedIDs [X]
        // becomes id B with [X, A], so a unit still passing X or A is recognised.
        replaced = record->replacedIDs;
        if (!contains(replaced, record->machineID)) replaced.push_back(record->machineID);
        break;
    }
  }
  const std::string id = generate();
  // Saved before it is returned, so a failed write throws and no run archives under an id that the
  // next run would not find.
  ConfigFile::save(newRecord(id, now, hostID, std::move(replaced)), p, /*blocked=*/false);
  if (notice) *notice += ", " + id + ", and reads its sources whole once; that computer's records stay as they are";
  return ThisComputer{id, notice, markOn(hostID, id)};
}

std::string resolve(const std::string& configDir, const std::function<std::string()>& generate, TimePoint now) {
  return resolveOn(HostMachineId::read(), configDir, generate, now).machineID;
}

ThisComputer forRun(const std::optional<std::string>& given, const std::string& configDir,
                    const std::optional<std::string>& hostID, const std::function<std::string()>& generate,
                    TimePoint now) {
  // Trimming only decides whether an id was given; the id itself is compared and used as passed,
  // blanks included.
  const bool hasGiven = given && !UnicodeText::trimmed(*given).empty();
  ThisComputer self = [&] {
    if (configDir.empty()) return ThisComputer{hasGiven ? *given : std::string(), std::nullopt, std::nullopt};
    // A file that cannot be read may say the given id is another
    // computer's, and a run without one would archive under no computer:
    // either way the run stops here, as the identity itself does.
    const std::string p = path(configDir);
    // Has to come before loadRecord below, which would report an unreadable file as none and let
    // the given id stand.
    if (const auto outcome = ConfigFile::load<Record>(p); outcome.isUnreadable())
      throw VorpError::sqlite(unreadableText(p, *outcome.reason()));
    // A run given an id mints none where there is no file (as ever), nor
    // where the host cannot be told: only a file there can say the id is
    // another computer's.
    if (hasGiven && (!hostID || !loadRecord(configDir)))
      return ThisComputer{*given, std::nullopt, std::nullopt};
    // Reached without a given id, or with one when both the host id and a usable record are at
    // hand. In the second case a new id is minted only if the file was made elsewhere.
    ThisComputer own = resolveOn(hostID, configDir, generate, now);
    if (!hasGiven || *given == own.machineID) return own;
    // Read again because resolveOn may just have rewritten the file. Given A and a copied file of
    // id A, it has stored B with [A], so A is found and B serves; a given C that is not listed
    // stands, and the notice about the file is kept.
    const std::optional<Record> record = loadRecord(configDir);
    if (!record || !contains(record->replacedIDs, *given))
      return ThisComputer{*given, own.notice, std::nullopt};
    const std::string line = "the machine id " + *given +
                             " given to this run is another computer's (it came with a copy of that computer's "
                             "settings), so this run archives under this computer's own id, " +
                             own.machineID;
    own.notice = own.notice ? *own.notice + "; " + line : line;
    return own;
  }();
  // Set once for every path out of the lambda, since some return no mark and the mark must belong
  // to the id finally chosen.
  self.hostMark = markOn(hostID, self.machineID);
  return self;
}

ThisComputer apart(ThisComputer self, const std::string& configDir, const std::optional<std::string>& hostID,
                   const std::function<std::string()>& generate, TimePoint now, const KeptByAnotherHost& kept) {
  if (!hostID || configDir.empty() || !kept) return self;
  // Asks with the mark this host would give that same id, so records this computer wrote do not
  // count as taken.
  const auto takenElsewhere = [&](const std::string& id) { return kept(id, hostMark(*hostID, id)); };
  if (!takenElsewhere(self.machineID)) return self;
  const std::string taken = self.machineID;
  const std::string p = path(configDir);
  const ConfigFile::LoadOutcome<Record> outcome = ConfigFile::load<Record>(p);
  if (outcome.isUnreadable()) throw VorpError::sqlite(unreadableText(p, *outcome.reason()));
  std::optional<Record> record = outcome.value();
  if (record && record->machineID.empty()) record.reset();
  std::string line = "the archive keeps records of the machine id " + taken +
                     " that another computer wrote (the two computers' identity files are copies of one), so ";
  // The file's id serves only if it differs from the taken one, carries no other host's mark and
  // is not itself taken in the archive. An unmarked file passes the second test.
  if (record && record->machineID != taken && madeWhere(*record, hostID) != Made::elsewhere &&
      !takenElsewhere(record->machineID)) {
    // A given id another host archives under; this computer's file holds
    // its own, which remembers the given one so later runs yield at once.
    if (!contains(record->replacedIDs, taken)) {
      record->replacedIDs.push_back(taken);
      // Keeps createdAt, as the id is not new; only the list grows and the mark is renewed.
      ConfigFile::save(newRecord(record->machineID, record->createdAt, hostID, record->replacedIDs), p,
                       /*blocked=*/false);
    }
    self.machineID = record->machineID;
    line += "this run archives under this computer's own id, " + self.machineID;
  } else {
    std::vector<std::string> replaced = record ? record->replacedIDs : std::vector<std::string>{};
    // Both ids are retired: taken A with a file of id B and list [X] gives [X, A, B]. With no
    // record, or the same id in it, the pair repeats A and the check drops the second.
    for (const std::string& id : {taken, record ? record->machineID : taken})
      if (!contains(replaced, id)) replaced.push_back(id);
    self.machineID = generate();
    ConfigFile::save(newRecord(self.machineID, now, hostID, std::move(replaced)), p, /*blocked=*/false);
    line += "this computer takes an id of its own, " + self.machineID +
            ", and reads its sources whole once; that computer's records stay as they are";
  }
  self.notice = self.notice ? *self.notice + "; " + line : line;
  // The mark that came in was made for the taken id and would not match the new one.
  self.hostMark = markOn(hostID, self.machineID);
  return self;
}

std::optional<std::string> storedOn(const std::optional<std::string>& hostID, const std::string& configDir) {
  const std::optional<Record> record = loadRecord(configDir);
  // An unmarked file, or a host without an id, still yields the stored id, as in resolveOn, but
  // here nothing is marked or written.
  if (!record || madeWhere(*record, hostID) == Made::elsewhere) return std::nullopt;
  return record->machineID;
}

std::optional<std::string> stored(const std::string& configDir) {
  return storedOn(HostMachineId::read(), configDir);
}

std::string displayName(const std::string& host) {
  std::string name = UnicodeText::trimmed(host);
  return name.empty() ? "This Mac" : name;
}

}  // namespace MachineIdentity

namespace {

std::vector<std::string> replacedIDs(const Json& j) {
  return JsonRead::optional(j, "replacedIDs") ? JsonRead::strings(j, "replacedIDs") : std::vector<std::string>{};
}

}  // namespace

Json JsonCodec<MachineIdentity::Record>::encode(const MachineIdentity::Record& record, DateForm form) {
  Json j = Json::object();
  j["machineID"] = record.machineID;
  j["createdAt"] = JsonWrite::date(record.createdAt, form);
  // Left out when absent, so that an unmarked record reads back as unmarked and madeWhere answers
  // unknown, not elsewhere.
  if (record.madeOnHost) j["madeOnHost"] = *record.madeOnHost;
  if (!record.replacedIDs.empty()) j["replacedIDs"] = record.replacedIDs;
  return j;
}

MachineIdentity::Record JsonCodec<MachineIdentity::Record>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "the machine identity");
  // Filled by position, as in newRecord, so a change to the order of Record's fields must be
  // followed in both places.
  return MachineIdentity::Record{JsonRead::string(j, "machineID"), JsonRead::date(j, "createdAt", form),
                                 JsonRead::optionalString(j, "madeOnHost"), replacedIDs(j)};
}

}  // namespace tessaly
