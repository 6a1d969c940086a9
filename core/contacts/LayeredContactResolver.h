#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "contacts/ContactDirectory.h"
#include "contacts/ContactOverrides.h"
#include "contacts/ContactResolver.h"
#include "contacts/ContactsAuthorization.h"
#include "contacts/ResolvedName.h"

namespace tessaly {

// Resolves a handle by the user's own names, then the address book, then the
// conversation's title, and caches every answer (unresolved ones included)
// per handle and chat name until either name source is replaced. Safe to
// share between threads: fields are touched only under the lock, and lookups
// run on copies taken under it.
class LayeredContactResolver : public ContactResolver {
 public:
  LayeredContactResolver(ContactOverrides overrides, ContactDirectory directory, ContactsAuthorization authorization);

  ResolvedName resolve(const std::string& handle, const std::optional<std::string>& chatDisplayName) const;

  // resolve() without a chat name; nothing when unresolved.
  std::optional<std::string> displayName(const std::string& handle) const override;

  // Each replaces its source and empties the cache in one locked step.
  void replaceOverrides(ContactOverrides overrides);
  void replaceDirectory(ContactDirectory directory, ContactsAuthorization authorization);

  int64_t overrideCount() const;
  int64_t directoryCount() const;
  ContactsAuthorization authorization() const;

 private:
  mutable std::mutex lock_;
  // Immutable snapshots: a lookup copies the pointers under the lock, not the
  // whole address book.
  std::shared_ptr<const ContactOverrides> overrides_;
  std::shared_ptr<const ContactDirectory> directory_;
  ContactsAuthorization authorization_;
  // Counts replacements, so that an answer computed from sources replaced
  // meanwhile is not stored in the emptied cache.
  uint64_t generation_ = 0;
  mutable std::unordered_map<std::string, ResolvedName> cache_;
};

}  // namespace tessaly
