#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backup/BackupDestination.h"
#include "backup/HttpSession.h"
#include "backup/RetryPolicy.h"
#include "backup/SigV4Signer.h"

namespace tessaly {

// A bucket of S3-compatible object storage, addressed path-style
// (/bucket/key), every request signed with Signature Version 4. Stores,
// reads, tests, deletes and lists whole objects, and takes large files as
// resumable multipart uploads of partBytes parts. Immutable; its operations
// may run on several threads at once.
//
// Repeatable calls are tried up to 5 times (RetryPolicy, 0.5 s base, only on
// 429, 5xx and transport failures); presence tests once. Housekeeping (the
// listing of open uploads and the aborts) is tried once and waits at most
// housekeepingWait for its answers. Every request is made with the caller's
// stop, which also reaches the waits between attempts: a store that accepts
// a connection and never answers cannot hold it. Object keys go on the wire
// encoded exactly as the signer encodes them.
class S3Destination final : public BackupDestination {
 public:
  using QueryItems = std::vector<std::pair<std::string, std::string>>;

  // The endpoint must be "https://host[:port]" (http only on a loopback
  // host) and the bucket must follow S3's naming rules; otherwise
  // BackupError::notConfigured says which value is wrong.
  S3Destination(std::string id, std::string displayName, std::string protectionNote, std::string bucket,
                std::string endpoint, SigV4Signer signer, std::optional<std::string> storageClass,
                std::shared_ptr<HttpSession> session, RetryPolicy::Waiting waiting = RetryPolicy::Waiting::system(),
                std::chrono::milliseconds housekeepingWait = defaultHousekeepingWait);

  static S3Destination cloudflareR2(const std::string& accountID, const std::string& accessKeyID,
                                    const std::string& secretAccessKey, const std::string& bucket,
                                    std::shared_ptr<HttpSession> session);
  static S3Destination awsS3(const std::string& region, const std::string& accessKeyID,
                             const std::string& secretAccessKey, const std::string& bucket, bool deepArchive,
                             std::shared_ptr<HttpSession> session);
  static S3Destination backblazeB2(const std::string& region, const std::string& keyID,
                                   const std::string& applicationKey, const std::string& bucket,
                                   std::shared_ptr<HttpSession> session);

  static constexpr int64_t singlePutLimit = 67108864;
  static constexpr int64_t partSize = 16777216;
  static constexpr int64_t minPartSize = 5242880;
  // What one small request may take on a working store.
  static constexpr std::chrono::milliseconds defaultHousekeepingWait{30000};
  // A page of 1,000 open uploads is well under 1 MB; a longer answer is
  // refused rather than held.
  static constexpr size_t maxUploadsPageBytes = 2 * 1024 * 1024;
  static constexpr int maxUploadPages = 100;
  // More than a backup aborts at once; the rest are found by a later
  // listing, once these are gone.
  static constexpr size_t maxUploadsListed = 1000;

  std::string id() const override { return id_; }
  std::string displayName() const override { return displayName_; }
  std::string protectionNote() const override { return protectionNote_; }
  const std::string& bucket() const { return bucket_; }
  const std::string& endpoint() const { return endpoint_; }
  const SigV4Signer& signer() const { return signer_; }
  const std::optional<std::string>& storageClass() const { return storageClass_; }

  // The PUT is given up mid-transfer once `stop` says yes.
  void put(const std::string& key, std::span<const uint8_t> body, const CancelTest& stop) const override;
  // The object's ETag, from a HEAD request.
  std::optional<std::string> tag(const std::string& key, const CancelTest& stop) const override;
  // A PUT with If-Match: <tag>, or If-None-Match: * where `expected` names
  // no object.
  void putIf(const std::string& key, std::span<const uint8_t> body, const std::optional<std::string>& expected,
             const CancelTest& stop) const override;
  // Aborts the state's multipart upload, if it names one.
  void abandon(const std::string& key, const ResumeState& state, const CancelTest& stop) const override;
  ResumeState storeLarge(const std::string& key, const std::string& localFile, const Transform& transform,
                         const std::optional<ResumeState>& resume, const ProgressCallback& progress,
                         const CheckpointCallback& checkpoint, const CancelTest& stop,
                         const BeforeCompleting& beforeCompleting) const override;
  Bytes get(const std::string& key, const CancelTest& stop) const override;
  // A GET with a Range header; past the end (416) gives nothing.
  Bytes getRange(const std::string& key, int64_t offset, int64_t length, const CancelTest& stop) const override;
  std::vector<RemoteObject> list(const std::string& prefix, const CancelTest& stop) const override;
  bool exists(const std::string& key, const CancelTest& stop) const override;
  // Deleting an absent object succeeds.
  void remove(const std::string& key, const CancelTest& stop) const override;
  // ListMultipartUploads by the key as prefix, page after page (at most
  // maxUploadPages, each answer at most maxUploadsPageBytes, all within one
  // housekeepingWait), keeping only the uploads of the key itself, at most
  // maxUploadsListed. A store that does not implement it (501, or a 400 or
  // 405 refusal, or an answer that is not such a listing) gives nothing at
  // once; other failures, a longer answer or the wait passing among them,
  // are passed on.
  std::optional<std::vector<UnfinishedUpload>> unfinishedUploads(const std::string& key,
                                                                 const CancelTest& stop) const override;
  bool supportsResume() const override { return true; }
  int64_t maxSinglePutBytes() const override { return singlePutLimit; }

  // Discards an unfinished multipart upload and its parts; one attempt,
  // within housekeepingWait; an upload already gone (404) counts as
  // discarded.
  void abortMultipartUpload(const std::string& key, const std::string& uploadID, const CancelTest& stop) const;

  // The request URL of a key ("/" inside the key separates path segments)
  // with the query items in the given order, each piece percent-encoded as
  // the signer encodes it. A segment of dots alone has its dots encoded
  // too: the HTTP client would otherwise fold "." and ".." segments and
  // send the request to another key, or another bucket.
  std::string objectURL(const std::string& key, const QueryItems& query = {}) const;

  // The body of a CompleteMultipartUpload request: parts in ascending
  // number, the ETags XML-escaped (a tag holding "&" or "<" would otherwise
  // break the document).
  static std::string completeMultipartXML(const std::map<int, std::string>& parts);

 private:
  std::string listURL(const QueryItems& query) const;
  // Every request is made here, with the caller's stop.
  HttpRequest request(std::string url, std::string method, const CancelTest& stop) const;
  // One whose whole exchange must end by the deadline (no answer, at once,
  // when it has passed).
  HttpRequest housekeepingRequest(std::string url, std::string method, const CancelTest& stop,
                                  std::chrono::steady_clock::time_point deadline) const;
  // Signs, sends and judges one request.
  HttpResponse send(const HttpRequest& request, std::span<const uint8_t> payload,
                    std::initializer_list<int> accept) const;
  std::string createMultipartUpload(const std::string& key, const CancelTest& stop) const;
  // A refusal names the store's error code and message rather than its
  // document. With `expected`, only over what it names (If-Match or
  // If-None-Match).
  void completeMultipartUpload(const std::string& key, const std::string& uploadID,
                               const std::map<int, std::string>& parts, const std::optional<Expected>& expected,
                               const CancelTest& stop) const;

  std::string id_;
  std::string displayName_;
  std::string protectionNote_;
  std::string bucket_;
  std::string endpoint_;  // scheme://host[:port], no path
  SigV4Signer signer_;
  std::optional<std::string> storageClass_;
  std::shared_ptr<HttpSession> session_;
  RetryPolicy::Waiting waiting_;
  std::chrono::milliseconds housekeepingWait_;
};

}  // namespace tessaly
