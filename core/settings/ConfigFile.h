#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/Json.h"

namespace tessaly {

// Guarded JSON settings files. A load reports one of three outcomes; the owner
// of the file keeps blocksWriting() of that outcome and hands it to every later
// save, which then refuses to write. So a damaged or unreadable settings file
// stays on disk for the user to repair instead of being replaced by defaults.
//
// Files are written in the settings-file JSON form: pretty-printed, keys of
// every object in ascending order, "/" written as "\/", time points as
// whole-second ISO 8601 UTC text. Writes are atomic; the folder is created
// 0700 and the file 0600, since settings hold names, paths and ids.
namespace ConfigFile {

template <typename T>
class LoadOutcome {
 public:
  struct Loaded {
    T value;
  };
  struct Unreadable {
    std::string reason;
  };
  struct Absent {};

  static LoadOutcome loaded(T value) { return LoadOutcome(Loaded{std::move(value)}); }
  static LoadOutcome unreadable(std::string reason) { return LoadOutcome(Unreadable{std::move(reason)}); }
  static LoadOutcome absent() { return LoadOutcome(Absent{}); }

  bool isLoaded() const { return std::holds_alternative<Loaded>(state_); }
  bool isUnreadable() const { return std::holds_alternative<Unreadable>(state_); }
  bool isAbsent() const { return std::holds_alternative<Absent>(state_); }

  // The decoded record when loaded; nothing otherwise.
  std::optional<T> value() const {
    if (const auto* l = std::get_if<Loaded>(&state_)) return l->value;
    return std::nullopt;
  }
  // Why the existing file was unusable; nothing unless unreadable.
  std::optional<std::string> reason() const {
    if (const auto* u = std::get_if<Unreadable>(&state_)) return u->reason;
    return std::nullopt;
  }
  // True for unreadable only.
  bool blocksWriting() const { return isUnreadable(); }

 private:
  explicit LoadOutcome(std::variant<Loaded, Unreadable, Absent> state) : state_(std::move(state)) {}
  std::variant<Loaded, Unreadable, Absent> state_;
};

// The reasons an existing file is unreadable, besides a decoder's own text.
inline constexpr const char* couldNotBeOpenedReason = "the file exists but could not be opened";
inline constexpr const char* emptyFileReason = "the file is empty, which usually means a previous save was interrupted";

// The settings-file JSON form of a value (the default encoder). A text that
// is not valid UTF-8 is refused with JsonEncodeError: written raw it would
// make the file unreadable from then on.
std::string encode(const Json& value);

// Parses settings-file text (the default decoder's JSON step); malformed text
// throws JsonDecodeError with a description.
Json decode(std::string_view bytes);

// Decodes a T from the bytes read from the file at `path`. A decoding failure
// is a JsonDecodeError whose text names the file, for callers that pass it
// on to the user as it is.
template <typename T>
T decodeFile(const std::string& path, std::string_view bytes) {
  try {
    return fromJson<T>(decode(bytes), DateForm::iso8601);
  } catch (const JsonDecodeError& e) {
    throw JsonDecodeError(path + " could not be read: " + e.what());
  }
}

// The file's bytes, or why there are none: absent when nothing exists at the
// path (a dangling link counts as nothing; a folder counts as something),
// unreadable when it cannot be read or has zero bytes. Never throws.
LoadOutcome<std::string> readBytes(const std::string& path);

// What `decode` makes of the bytes of a file the program keeps for itself:
// an empty T when the file is absent, unreadable or does not decode (the
// decoder's JsonDecodeError), for files whose loss costs only a retry.
template <typename T, typename Decode>
T decodedOrEmpty(const std::string& path, Decode decode) {
  const LoadOutcome<std::string> bytes = readBytes(path);
  if (!bytes.isLoaded()) return T{};
  try {
    return decode(*bytes.value());
  } catch (const JsonDecodeError&) {
    return T{};
  }
}

// Creates the file's folder (0700, with every missing parent) and writes the
// bytes atomically (0600); a path that is a symbolic link is written through
// to its target. Platform failures are passed on; the previous content stays
// in place on any failure. Returns a warning when the new content is in place
// but could not be made durable (see FileSystem::writeAtomically).
std::optional<std::string> writeBytes(const std::string& path, std::string_view bytes);

// encode() for the file at `path`: a value that cannot be encoded is refused
// with JsonEncodeError naming `path`.
std::string encodeFor(const std::string& path, const Json& value);

// encodeFor() then writeBytes(): a value that cannot be encoded is refused
// before anything is created or written.
std::optional<std::string> writeJson(const std::string& path, const Json& value);

// Throws the refusal for a blocked save of `path`.
[[noreturn]] void refuseBlockedSave(const std::string& path);

// Never throws and never writes.
template <typename T>
LoadOutcome<T> load(const std::string& path) {
  LoadOutcome<std::string> bytes = readBytes(path);
  if (bytes.isAbsent()) return LoadOutcome<T>::absent();
  if (bytes.isUnreadable()) return LoadOutcome<T>::unreadable(*bytes.reason());
  try {
    return LoadOutcome<T>::loaded(fromJson<T>(decode(*bytes.value()), DateForm::iso8601));
  } catch (const std::exception& e) {
    return LoadOutcome<T>::unreadable(e.what());
  }
}

// Refuses with VorpError (sqlite) when `blocked`, before encoding or touching
// anything; otherwise encodes and writes atomically (see writeJson). Returns
// the write's warning, if any.
template <typename T>
std::optional<std::string> save(const T& value, const std::string& path, bool blocked) {
  if (blocked) refuseBlockedSave(path);
  return writeJson(path, toJson(value, DateForm::iso8601));
}

}  // namespace ConfigFile
}  // namespace tessaly
