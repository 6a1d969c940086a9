/*
 * Finds the name to show for a handle from two replaceable sources and the chat name passed in,
 * remembering each answer. A lookup that misses the cache takes the lock twice: first to copy the
 * source pointers, then to store the result. Replacing a source raises the generation and empties
 * the cache, which is how a lookup in flight learns that its answer is outdated.
 */
#include "contacts/LayeredContactResolver.h"

#include "common/UnicodeText.h"

namespace tessaly {

LayeredContactResolver::LayeredContactResolver(ContactOverrides overrides, ContactDirectory directory,
                                               ContactsAuthorization authorization)
    : overrides_(std::make_shared<const ContactOverrides>(std::move(overrides))),
      directory_(std::make_shared<const ContactDirectory>(std::move(directory))),
      authorization_(authorization) {}

ResolvedName LayeredContactResolver::resolve(const std::string& handle,
                                             const std::optional<std::string>& chatDisplayName) const {
  std::string key = handle;
  // The zero byte keeps the two parts apart: without it, handle "ab" with chat "c" and handle "a"
  // with chat "bc" would share a key. No chat name and an empty one do share a key, and both give
  // the same answer.
  key.push_back('\0');
  if (chatDisplayName) key += *chatDisplayName;

  std::shared_ptr<const ContactOverrides> overrides;
  std::shared_ptr<const ContactDirectory> directory;
  uint64_t generation;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (auto hit = cache_.find(key); hit != cache_.end()) return hit->second;
    overrides = overrides_;
    directory = directory_;
    // Read in the same locked step as the pointers; taken later, it could belong to newer sources
    // and let an old answer into the cache.
    generation = generation_;
  }

  // The lookup runs without the lock; two threads missing the same key may
  // both compute it, and the later store wins.
  ResolvedName result;
  if (auto name = overrides->name(handle)) {
    result = ResolvedName{*name, NameSource::override, handle};
  } else if (auto contact = directory->name(handle)) {
    result = ResolvedName{*contact, NameSource::contacts, handle};
  } else if (std::string chat = chatDisplayName ? UnicodeText::trimmed(*chatDisplayName) : ""; !chat.empty()) {
    result = ResolvedName{chat, NameSource::chatDisplayName, handle};
  } else {
    result = ResolvedName{handle, NameSource::unresolved, handle};
  }

  std::lock_guard<std::mutex> guard(lock_);
  // A replacement during the lookup emptied the cache; an answer from the old
  // sources must not outlive it there.
  if (generation == generation_) cache_[key] = result;
  return result;
}

std::optional<std::string> LayeredContactResolver::displayName(const std::string& handle) const {
  ResolvedName r = resolve(handle, std::nullopt);
  if (!r.isResolved()) return std::nullopt;
  return r.display;
}

void LayeredContactResolver::replaceOverrides(ContactOverrides overrides) {
  // Built before locking, so that the allocation and move do not hold up lookups.
  auto snapshot = std::make_shared<const ContactOverrides>(std::move(overrides));
  std::lock_guard<std::mutex> guard(lock_);
  overrides_.swap(snapshot);  // the old one is released after the lock
  ++generation_;
  cache_.clear();
}

void LayeredContactResolver::replaceDirectory(ContactDirectory directory, ContactsAuthorization authorization) {
  auto snapshot = std::make_shared<const ContactDirectory>(std::move(directory));
  std::lock_guard<std::mutex> guard(lock_);
  directory_.swap(snapshot);
  authorization_ = authorization;
  ++generation_;
  cache_.clear();
}

int64_t LayeredContactResolver::overrideCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int64_t>(overrides_->entries.size());
}

int64_t LayeredContactResolver::directoryCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return directory_->entryCount();
}

ContactsAuthorization LayeredContactResolver::authorization() const {
  std::lock_guard<std::mutex> guard(lock_);
  return authorization_;
}

}  // namespace tessaly
