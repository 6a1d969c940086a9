#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaly {

// A snapshot of the address book: (handle, name) pairs filed under
// HandleNormalizer::bucketKey, so a lookup compares only the few pairs that
// share a number's last seven significant digits.
class ContactDirectory {
 public:
  struct Pair {
    std::string handle;
    std::string name;

    friend bool operator==(const Pair&, const Pair&) = default;
  };

  ContactDirectory() = default;
  // Inserts the pairs in order.
  explicit ContactDirectory(const std::vector<Pair>& pairs);

  // Files the pair under the handle's bucket key, the name trimmed. A blank
  // name or a handle blank after trimming spaces and tabs is skipped. The same
  // handle may be inserted several times.
  void insert(const std::string& handle, const std::string& name);

  // Within the handle's bucket, the first pair with an equal normalised
  // handle, else the first pair that matches by its tail.
  std::optional<std::string> name(const std::string& handle) const;

  int64_t entryCount() const { return entryCount_; }

  friend bool operator==(const ContactDirectory&, const ContactDirectory&) = default;

 private:
  std::map<std::string, std::vector<Pair>> buckets_;
  int64_t entryCount_ = 0;
};

}  // namespace tessaly
