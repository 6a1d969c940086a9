/*
 * Lets a test put itself between the code under test and another destination. The class is
 * abstract until a subclass supplies next(); an override that should still have its normal effect
 * calls the same request on next() itself. The requests are const, so a subclass that counts or
 * records calls needs mutable members or state kept elsewhere.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "backup/BackupDestination.h"

namespace tessaly::test {

// A destination that hands every request to another (next()), for tests
// that watch or change only some of them: each overrides just those.
class ForwardingDestination : public BackupDestination {
 public:
  std::string id() const override;
  std::string displayName() const override;
  std::string protectionNote() const override;
  void put(const std::string& key, std::span<const uint8_t> body, const CancelTest& stop) const override;
  std::optional<std::string> tag(const std::string& key, const CancelTest& stop) const override;
  void putIf(const std::string& key, std::span<const uint8_t> body, const std::optional<std::string>& expected,
             const CancelTest& stop) const override;
  // An override here sees a large upload before it reaches the target, which is then entered
  // through putLarge().
  ResumeState storeLarge(const std::string& key, const std::string& localFile, const Transform& transform,
                         const std::optional<ResumeState>& resume, const ProgressCallback& progress,
                         const CheckpointCallback& checkpoint, const CancelTest& stop,
                         const BeforeCompleting& beforeCompleting) const override;
  void abandon(const std::string& key, const ResumeState& state, const CancelTest& stop) const override;
  Bytes get(const std::string& key, const CancelTest& stop) const override;
  Bytes getRange(const std::string& key, int64_t offset, int64_t length, const CancelTest& stop) const override;
  std::vector<RemoteObject> list(const std::string& prefix, const CancelTest& stop) const override;
  bool exists(const std::string& key, const CancelTest& stop) const override;
  void remove(const std::string& key, const CancelTest& stop) const override;
  std::optional<std::vector<UnfinishedUpload>> unfinishedUploads(const std::string& key,
                                                                 const CancelTest& stop) const override;
  void ensureReadable(const CancelTest& stop) const override;
  // Taken from the target together with maxSinglePutBytes(), so code that picks an upload method
  // by these two chooses as it would for the target alone.
  bool supportsResume() const override;
  int64_t maxSinglePutBytes() const override;

 protected:
  // The destination every request not overridden goes to.
  virtual const BackupDestination& next() const = 0;
};

}  // namespace tessaly::test
