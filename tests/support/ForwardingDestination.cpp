/*
 * Passes each request on to the destination that next() returns, with the same arguments, and
 * hands back its answer. Nothing is stored or caught here, so results and exceptions reach the
 * caller as the target produced them. next() is asked again on each call, so a subclass may switch
 * targets between requests. Once a call is forwarded, whatever the target calls on itself stays
 * inside the target and does not come back through a subclass's overrides.
 */
#include "support/ForwardingDestination.h"

namespace tessaly::test {

std::string ForwardingDestination::id() const { return next().id(); }

std::string ForwardingDestination::displayName() const { return next().displayName(); }

std::string ForwardingDestination::protectionNote() const { return next().protectionNote(); }

void ForwardingDestination::put(const std::string& key, std::span<const uint8_t> body, const CancelTest& stop) const {
  next().put(key, body, stop);
}

// An empty optional from the target goes back as it is, so the caller can still tell "no tag" from
// an empty one.
std::optional<std::string> ForwardingDestination::tag(const std::string& key, const CancelTest& stop) const {
  return next().tag(key, stop);
}

void ForwardingDestination::putIf(const std::string& key, std::span<const uint8_t> body,
                                  const std::optional<std::string>& expected, const CancelTest& stop) const {
  next().putIf(key, body, expected, stop);
}

// The one request that changes name on the way: it enters the target through putLarge(), not
// storeLarge(). A resume state and the callbacks go along untouched, so checkpoints come straight
// from the target.
ResumeState ForwardingDestination::storeLarge(const std::string& key, const std::string& localFile,
                                              const Transform& transform, const std::optional<ResumeState>& resume,
                                              const ProgressCallback& progress, const CheckpointCallback& checkpoint,
                                              const CancelTest& stop, const BeforeCompleting& beforeCompleting) const {
  return next().putLarge(key, localFile, transform, resume, progress, checkpoint, stop, beforeCompleting);
}

void ForwardingDestination::abandon(const std::string& key, const ResumeState& state, const CancelTest& stop) const {
  next().abandon(key, state, stop);
}

auto ForwardingDestination::get(const std::string& key, const CancelTest& stop) const -> Bytes {
  return next().get(key, stop);
}

auto ForwardingDestination::getRange(const std::string& key, int64_t offset, int64_t length,
                                     const CancelTest& stop) const -> Bytes {
  return next().getRange(key, offset, length, stop);
}

std::vector<RemoteObject> ForwardingDestination::list(const std::string& prefix, const CancelTest& stop) const {
  return next().list(prefix, stop);
}

bool ForwardingDestination::exists(const std::string& key, const CancelTest& stop) const {
  return next().exists(key, stop);
}

void ForwardingDestination::remove(const std::string& key, const CancelTest& stop) const { next().remove(key, stop); }

// An empty optional and an empty list are different answers, and both are kept apart here.
auto ForwardingDestination::unfinishedUploads(const std::string& key, const CancelTest& stop) const
    -> std::optional<std::vector<UnfinishedUpload>> {
  return next().unfinishedUploads(key, stop);
}

void ForwardingDestination::ensureReadable(const CancelTest& stop) const { next().ensureReadable(stop); }

// This answer and the size limit below describe the target. A subclass that changes how uploads
// behave has to override them too if they should differ.
bool ForwardingDestination::supportsResume() const { return next().supportsResume(); }

int64_t ForwardingDestination::maxSinglePutBytes() const { return next().maxSinglePutBytes(); }

}  // namespace tessaly::test
