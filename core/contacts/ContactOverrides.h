#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/Json.h"
#include "common/TimePoint.h"

namespace tessaly {

// The names the user gave to handles (contacts-overrides.json), in the order
// they were added. Handles compare through HandleNormalizer, so one entry
// covers every written form of a number; changes reach only the entry for the
// same normalised handle, never another number that shares its tail.
struct ContactOverrides {
  struct Entry {
    std::string handle;  // as first given
    std::string name;    // trimmed, never empty in entries made by set()
    TimePoint addedAt;   // time of the first set() for this handle

    const std::string& id() const { return handle; }

    friend bool operator==(const Entry&, const Entry&) = default;
  };

  std::vector<Entry> entries;

  // Sets or changes the name for the handle (the entry whose handle
  // normalises alike, else a new one); a blank name removes it. A changed
  // entry keeps its handle and addedAt.
  void set(const std::string& handle, const std::string& name);

  // Removes every entry whose handle normalises like this one.
  void remove(const std::string& handle);

  // Removes the entry whose name name(handle) gives: those for this very
  // number, else the first entry that matches it. What "Remove my name" on a
  // conversation means: the name shown there goes.
  void removeNameOf(const std::string& handle);

  // The name of the first entry for the same normalised handle, else of the
  // first entry that matches it (a shorter or longer form of the number).
  std::optional<std::string> name(const std::string& handle) const;

  // A missing file gives no entries; a file that cannot be read or decoded
  // throws (PlatformError or JsonDecodeError) and is left alone.
  static ContactOverrides load(const std::string& path);

  // Writes the file atomically in the settings-file JSON form. `blocked` is
  // true when the last load of that file failed: the save then refuses
  // (VorpError) and the user's unreadable file stays on disk.
  void save(const std::string& path, bool blocked) const;

  friend bool operator==(const ContactOverrides&, const ContactOverrides&) = default;
};

template <>
struct JsonCodec<ContactOverrides::Entry> {
  static Json encode(const ContactOverrides::Entry& entry, DateForm form);
  static ContactOverrides::Entry decode(const Json& j, DateForm form);
};

template <>
struct JsonCodec<ContactOverrides> {
  static Json encode(const ContactOverrides& overrides, DateForm form);
  static ContactOverrides decode(const Json& j, DateForm form);
};

}  // namespace tessaly
