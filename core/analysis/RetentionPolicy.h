#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Json.h"
#include "common/TimePoint.h"

namespace tessaly {

// What the Messages "Keep messages" setting means for the archive: the
// setting, the live database's reach and the archive's, a headline and one
// piece of advice. The advice never suggests a shorter window unless the
// archive already holds everything the live database does.
struct RetentionPolicy {
  // The "Keep messages" setting.
  struct Setting {
    enum class Kind { forever, days, unknown };
    Kind kind = Kind::forever;
    int64_t days = 0;    // for days
    std::string reason;  // for unknown

    static Setting forever() { return {Kind::forever, 0, {}}; }
    static Setting keepDays(int64_t n) { return {Kind::days, n, {}}; }
    static Setting unknownBecause(std::string why) { return {Kind::unknown, 0, std::move(why)}; }

    // "Forever", "One Year", "30 Days", "<n> Days", "Unknown".
    std::string appleLabel() const;
    std::optional<int64_t> retainedDays() const;

    friend bool operator==(const Setting&, const Setting&) = default;
  };

  struct Advice {
    enum class Kind { archiveFirst, canReclaimMore, canSwitchFromForever, unknown };
    Kind kind = Kind::unknown;
    int64_t missing = 0;      // archiveFirst
    int64_t currentDays = 0;  // canReclaimMore

    friend bool operator==(const Advice&, const Advice&) = default;
  };

  Setting setting;
  int64_t liveMessages = 0;
  int64_t archivedMessages = 0;
  int64_t onlyInArchive = 0;
  std::optional<TimePoint> liveOldest;
  std::optional<TimePoint> archiveOldest;
  int64_t liveAttachmentBytes = 0;

  // forever, One Year, 30 Days: what the Messages app offers.
  static std::vector<Setting> selectableOptions();

  // The headline, saying "This archive is what keeps them." only where
  // `archiveKeepsThem`: the archive holds all the live database holds and
  // a registered source reads what arrives there. Without that, the counts
  // stand for it (the archive holds messages and no fewer than the live
  // database).
  std::string headline() const;
  std::string headline(bool archiveKeepsThem) const;
  std::string attachmentSizeDescription() const;
  // Years by which the archive reaches further back than the live database.
  std::optional<double> extraYearsCovered() const;
  bool isStandardOption() const;
  Advice advice(bool archiveCoversLiveWindow) const;
  std::string adviceText(bool archiveCoversLiveWindow) const;
  // The same, when the live messages were compared with the archive one by
  // one: `missingLiveMessages` is how many of them it lacks, in place of the
  // difference of the two counts (which says nothing when the archive holds
  // other messages).
  Advice advice(bool archiveCoversLiveWindow, std::optional<int64_t> missingLiveMessages) const;
  std::string adviceText(bool archiveCoversLiveWindow, std::optional<int64_t> missingLiveMessages) const;

  friend bool operator==(const RetentionPolicy&, const RetentionPolicy&) = default;
};

// {"forever":{}}, {"days":{"_0":n}}, {"unknown":{"reason":text}}.
template <>
struct JsonCodec<RetentionPolicy::Setting> {
  static Json encode(const RetentionPolicy::Setting& s, DateForm form);
  static RetentionPolicy::Setting decode(const Json& j, DateForm form);
};

template <>
struct JsonCodec<RetentionPolicy> {
  static Json encode(const RetentionPolicy& p, DateForm form);
  static RetentionPolicy decode(const Json& j, DateForm form);
};

}  // namespace tessaly
