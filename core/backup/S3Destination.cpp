/*
 * Talks to S3-compatible stores: whole-object reads, writes and deletes, listings, and multipart
 * uploads of large files. A call builds its request with request() or housekeepingRequest(), and
 * send() signs it, performs it and turns an unexpected status into a BackupError. RetryPolicy::run
 * surrounds send() in most calls, while exists() and the housekeeping calls make a single attempt.
 * storeLarge() ties the multipart calls together: create, send parts, complete. Its progress lives
 * in a ResumeState handed to the checkpoint callback and returned at the end, not in the
 * destination itself.
 */
#include "backup/S3Destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <system_error>

#include "BuildConfig.h"
#include "backup/BackupError.h"
#include "backup/S3ListParser.h"
#include "backup/S3Names.h"
#include "common/PlatformWords.h"
#include "common/UnicodeText.h"

namespace tessaly {
namespace {

// Replaces the first occurrence only; a pattern without the placeholder comes back unchanged.
std::string filled(std::string pattern, const std::string& placeholder, const std::string& value) {
  if (const size_t at = pattern.find(placeholder); at != std::string::npos)
    pattern.replace(at, placeholder.size(), value);
  return pattern;
}

// A store that does not take conditional writes (If-Match, If-None-Match)
// says so with 501, or with 400 and the code NotImplemented. It still
// stores: the write is sent again without the condition, as every write was
// before stores took them, right after the caller looked at what lies there.
bool conditionNotTaken(const BackupError& e) {
  // Transport failures and cancellation carry no verdict on conditions, so only a real answer from
  // the store can lead to the unconditional write.
  if (e.kind() != BackupError::Kind::http) return false;
  if (e.statusCode() == 501) return true;
  if (e.statusCode() != 400 || !UnicodeText::isValidUtf8(e.text())) return false;
  const auto error = S3ListParser::parseError(e.text());
  return error && error->code == "NotImplemented";
}

// Makes the request replace only the object with `tag`, or, with none,
// only where no object is.
void conditioned(HttpRequest& r, const std::optional<std::string>& tag) {
  if (tag)
    r.setHeader("If-Match", *tag);
  else
    r.setHeader("If-None-Match", "*");
}

// Items keep the order they are given in, and an item with an empty value still gets its equals
// sign: {"uploads", ""} becomes "uploads=".
std::string encodedQuery(const S3Destination::QueryItems& items) {
  std::string out;
  for (const auto& [name, value] : items) {
    if (!out.empty()) out += '&';
    out += SigV4Signer::encode(name) + "=" + SigV4Signer::encode(value);
  }
  return out;
}

// Quotes stay as they are because the text is placed between tags, not inside an attribute: an
// ETag "a&b" with its quotes becomes "a&amp;b", still quoted.
std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// The span borrows the string's memory, so the string must outlive it and stay unmodified while a
// request is sending it.
std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Closes the file on every way out; a failing close is of no consequence
// to a file only read.
struct ReadOnlyFile {
  // Must not be copied while it holds a descriptor: each copy would close the same number, and by
  // the second close that number may belong to another file.
  int fd = -1;
  ~ReadOnlyFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Up to `count` bytes from `offset` into `out`, fewer only at the end of
// the file; `out` keeps room for what a transform adds.
void readAt(int fd, int64_t offset, size_t count, std::vector<uint8_t>& out) {
  // Reserved before the resize, so that a transform appending up to transformGrowthBytes stays
  // within the capacity and the large buffer is not reallocated and copied.
  out.reserve(count + static_cast<size_t>(BackupDestination::transformGrowthBytes));
  out.resize(count);
  size_t got = 0;
  while (got < count) {
    // pread may return less than asked for, so each round continues behind what has arrived. It
    // takes its own offset and leaves the file position alone, so parts can be read in any order.
    const ssize_t n = ::pread(fd, out.data() + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "read");
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // Drops the zero bytes beyond the end of the file; shrinking a vector this way keeps its
  // capacity.
  out.resize(got);
}

}  // namespace

// Takes over all settings first and then checks them, so an invalid bucket or endpoint throws
// notConfigured and no destination comes into being. A null session is replaced by the shared one.
S3Destination::S3Destination(std::string id, std::string displayName, std::string protectionNote, std::string bucket,
                             std::string endpoint, SigV4Signer signer, std::optional<std::string> storageClass,
                             std::shared_ptr<HttpSession> session, RetryPolicy::Waiting waiting,
                             std::chrono::milliseconds housekeepingWait)
    : id_(std::move(id)),
      displayName_(std::move(displayName)),
      protectionNote_(std::move(protectionNote)),
      bucket_(std::move(bucket)),
      endpoint_(std::move(endpoint)),
      signer_(std::move(signer)),
      storageClass_(std::move(storageClass)),
      session_(std::move(session)),
      waiting_(std::move(waiting)),
      housekeepingWait_(housekeepingWait) {
  // Both become part of every URL: text from a settings file must not be
  // able to point a request elsewhere or change its shape.
  if (auto problem = S3Names::bucketProblem(bucket_)) throw BackupError::notConfigured(*problem);
  if (auto problem = S3Names::endpointProblem(endpoint_)) throw BackupError::notConfigured(*problem);
  if (!endpoint_.empty() && endpoint_.back() == '/') endpoint_.pop_back();
  if (!session_) session_ = HttpSession::shared();
}

S3Destination S3Destination::cloudflareR2(const std::string& accountID, const std::string& accessKeyID,
                                          const std::string& secretAccessKey, const std::string& bucket,
                                          std::shared_ptr<HttpSession> session) {
  // Checked before use because the account id becomes part of the host name, which decides where
  // signed requests go.
  if (S3Names::accountIDProblem(accountID)) {
    throw BackupError::notConfigured("account id \"" + accountID + "\" does not form a valid R2 endpoint");
  }
  return S3Destination("cloudflare-r2", "Cloudflare R2",
                       PlatformWords::text("Off this Mac, encrypted before it leaves. Cloudflare cannot read it and "
                                           "cannot be compelled to produce it."),
                       bucket, "https://" + filled(BuildConfig::r2HostPattern, "{account}", accountID),
                       SigV4Signer(accessKeyID, secretAccessKey, "auto", "s3"), std::nullopt, std::move(session));
}

S3Destination S3Destination::awsS3(const std::string& region, const std::string& accessKeyID,
                                   const std::string& secretAccessKey, const std::string& bucket, bool deepArchive,
                                   std::shared_ptr<HttpSession> session) {
  if (S3Names::regionProblem(region)) {
    throw BackupError::notConfigured("region \"" + region + "\" does not form a valid S3 endpoint");
  }
  const std::string endpoint = "https://" + filled(BuildConfig::s3HostPattern, "{region}", region);
  SigV4Signer signer(accessKeyID, secretAccessKey, region, "s3");
  // Both variants use the same host and signer. They differ in id, texts and the storage class,
  // which put(), putIf() and createMultipartUpload() send as a header.
  if (deepArchive) {
    return S3Destination("aws-s3-deep-archive", "AWS S3 Glacier Deep Archive",
                         PlatformWords::text("Off this Mac, encrypted before it leaves. Cheapest long-term storage, "
                                             "but restoring takes up to 12 hours. Right for an archive you hope "
                                             "never to read."),
                         bucket, endpoint, std::move(signer), "DEEP_ARCHIVE", std::move(session));
  }
  return S3Destination("aws-s3", "AWS S3",
                       PlatformWords::text("Off this Mac, encrypted before it leaves. Amazon cannot read it."), bucket,
                       endpoint, std::move(signer), std::nullopt, std::move(session));
}

S3Destination S3Destination::backblazeB2(const std::string& region, const std::string& keyID,
                                         const std::string& applicationKey, const std::string& bucket,
                                         std::shared_ptr<HttpSession> session) {
  // The region goes both into the host name and into the signature's scope, so the two cannot
  // disagree.
  if (S3Names::regionProblem(region)) {
    throw BackupError::notConfigured("region \"" + region + "\" does not form a valid B2 endpoint");
  }
  return S3Destination("backblaze-b2", "Backblaze B2",
                       PlatformWords::text("Off this Mac, encrypted before it leaves. Backblaze cannot read it."),
                       bucket, "https://" + filled(BuildConfig::b2HostPattern, "{region}", region),
                       SigV4Signer(keyID, applicationKey, region, "s3"), std::nullopt, std::move(session));
}

// Encodes the key segment by segment, so its slashes remain path separators while everything
// between them is encoded. Empty segments are kept: "a//b" still has two slashes, since it names a
// different object than "a/b".
std::string S3Destination::objectURL(const std::string& key, const QueryItems& query) const {
  std::string url = endpoint_ + "/" + SigV4Signer::encode(bucket_) + "/";
  size_t start = 0;
  while (true) {
    const size_t slash = key.find('/', start);
    const std::string_view segment =
        std::string_view(key).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // A bare dot segment can be folded away as a path step when a URL is normalised, which would
    // name another object. The key "a/../b" is therefore written "a/%2E%2E/b".
    if (segment == "." || segment == "..") {
      for (size_t i = 0; i < segment.size(); ++i) url += "%2E";
    } else {
      url += SigV4Signer::encode(segment);
    }
    if (slash == std::string::npos) break;
    url += '/';
    start = slash + 1;
  }
  if (!query.empty()) url += "?" + encodedQuery(query);
  return url;
}

std::string S3Destination::listURL(const QueryItems& query) const {
  return endpoint_ + "/" + SigV4Signer::encode(bucket_) + "?" + encodedQuery(query);
}

// The stop test goes into the request as well as to the retry loop, so that it is available during
// a transfer and not only between attempts.
HttpRequest S3Destination::request(std::string url, std::string method, const CancelTest& stop) const {
  HttpRequest out;
  out.url = std::move(url);
  out.method = std::move(method);
  out.timeoutSeconds = 60;
  out.isCancelled = stop;
  return out;
}

// Gives the request whatever time is left until the deadline, so several requests can share one
// allowance. With a wait of 10000 ms, a second page asked for after 7000 ms gets 3000 ms.
HttpRequest S3Destination::housekeepingRequest(std::string url, std::string method, const CancelTest& stop,
                                               std::chrono::steady_clock::time_point deadline) const {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  // The cast drops fractions, so less than one millisecond left counts as none, and nothing is
  // sent.
  if (left <= 0) throw BackupError::noAnswer("no answer within " + std::to_string(housekeepingWait_.count()) + " ms");
  HttpRequest out = request(std::move(url), std::move(method), stop);
  out.totalTimeoutMilliseconds = static_cast<long>(left);
  return out;
}

HttpResponse S3Destination::send(const HttpRequest& prepared, std::span<const uint8_t> payload,
                                 std::initializer_list<int> accept) const {
  // Signs a copy, so the prepared request can be sent repeatedly and each attempt carries a
  // signature made with the current time. A signature reused after long waits could be refused as
  // too old.
  HttpRequest signedRequest = prepared;
  signer_.sign(signedRequest, payload, TimePoint::now());
  HttpResponse response = session_->perform(signedRequest, payload);
  for (int status : accept) {
    if (response.statusCode == status) return response;
  }
  // Any status outside the accept list becomes an http error, whose status then decides in
  // isRetryable() whether another attempt follows. Callers list a status such as 404 when it is an
  // answer to them rather than a failure.
  std::string text(response.body.begin(), response.body.end());
  if (!UnicodeText::isValidUtf8(text)) text = "<binary body>";
  throw BackupError::http(response.statusCode, std::move(text));
}

// Every attempt writes the same bytes under the same key, so repeating one whose answer was lost
// does no harm. The body is only borrowed and must stay valid until the call returns.
void S3Destination::put(const std::string& key, std::span<const uint8_t> body, const CancelTest& stop) const {
  HttpRequest r = request(objectURL(key), "PUT", stop);
  r.setHeader("Content-Type", "application/octet-stream");
  if (storageClass_) r.setHeader("x-amz-storage-class", *storageClass_);
  RetryPolicy::run(
      RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop,
      [&] {
        send(r, body, {200, 201, 204});
      },
      waiting_);
}

// An empty result means that no object exists, which is also how putIf() is told to write only
// where nothing lies. Other failures throw, so they cannot be mistaken for absence.
std::optional<std::string> S3Destination::tag(const std::string& key, const CancelTest& stop) const {
  HttpRequest r = request(objectURL(key), "HEAD", stop);
  return RetryPolicy::run(
      RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop,
      [&]() -> std::optional<std::string> {
        const HttpResponse response = send(r, {}, {200, 404});
        if (response.statusCode == 404) return std::nullopt;
        auto etag = response.header("ETag");
        // Thrown inside the retried operation as a transport error, so the store is asked again
        // before the caller sees it.
        if (!etag || etag->empty())
          throw BackupError::transport("the object " + key + " was described without an ETag");
        return etag;
      },
      waiting_);
}

// Writes only if the object still has the expected tag, or is still absent when there is none. A
// 412 answer, the condition having failed, is not retried and reaches the caller as an http error.
void S3Destination::putIf(const std::string& key, std::span<const uint8_t> body,
                          const std::optional<std::string>& expected, const CancelTest& stop) const {
  HttpRequest r = request(objectURL(key), "PUT", stop);
  r.setHeader("Content-Type", "application/octet-stream");
  if (storageClass_) r.setHeader("x-amz-storage-class", *storageClass_);
  conditioned(r, expected);
  try {
    // 501 is taken as an answer here, not retried: it says what the store
    // cannot do, and no later attempt changes that.
    const HttpResponse response = RetryPolicy::run(
        RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop,
        [&] {
          return send(r, body, {200, 201, 204, 501});
        },
        waiting_);
    if (response.statusCode != 501) return;
  } catch (const BackupError& e) {
    // A 400 is not in the accept list and arrives here as an exception, unlike the 501 above;
    // conditionNotTaken() tells the NotImplemented case from other refusals.
    if (!conditionNotTaken(e)) throw;
  }
  put(key, body, stop);
}

// A state without an upload id has nothing on the store to abort, so no request is made.
void S3Destination::abandon(const std::string& key, const ResumeState& state, const CancelTest& stop) const {
  if (stop()) throw BackupError::cancelled();
  if (state.uploadID) abortMultipartUpload(key, *state.uploadID, stop);
}

BackupDestination::Bytes S3Destination::get(const std::string& key, const CancelTest& stop) const {
  HttpRequest r = request(objectURL(key), "GET", stop);
  return RetryPolicy::run(
      RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop,
      [&] {
        return send(r, {}, {200, 206}).body;
      },
      waiting_);
}

BackupDestination::Bytes S3Destination::getRange(const std::string& key, int64_t offset, int64_t length,
                                                 const CancelTest& stop) const {
  if (stop()) throw BackupError::cancelled();
  // The Range header names its last byte, so an empty range cannot be expressed in it.
  if (length <= 0) return {};
  HttpRequest r = request(objectURL(key), "GET", stop);
  // Both ends are inclusive: offset 100 and length 50 ask for "bytes=100-149".
  r.setHeader("Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1));
  return RetryPolicy::run(
      RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop,
      [&]() -> Bytes {
        HttpResponse response = send(r, {}, {200, 206, 416});
        // Nothing at or after the offset.
        if (response.statusCode == 416) return {};
        if (response.statusCode == 206) return std::move(response.body);
        // A store that ignores ranges sends the whole object.
        Bytes& all = response.body;
        if (offset >= static_cast<int64_t>(all.size())) return {};
        const auto first = all.begin() + offset;
        // The end is limited to the object's size: for an object of 120 bytes, offset 100 and
        // length 50 give bytes 100 to 119, the same short result a 206 would bring.
        const auto last = all.begin() + std::min<int64_t>(offset + length, static_cast<int64_t>(all.size()));
        return Bytes(first, last);
      },
      waiting_);
}

// Makes one attempt only. Nothing but a 404 counts as absence; other errors are rethrown, so an
// unreachable store does not look like a missing object.
bool S3Destination::exists(const std::string& key, const CancelTest& stop) const {
  if (stop()) throw BackupError::cancelled();
  HttpRequest r = request(objectURL(key), "HEAD", stop);
  try {
    send(r, {}, {200});
    return true;
  } catch (const BackupError& error) {
    if (error.kind() == BackupError::Kind::http && error.statusCode() == 404) return false;
    throw;
  }
}

void S3Destination::remove(const std::string& key, const CancelTest& stop) const {
  HttpRequest r = request(objectURL(key), "DELETE", stop);
  RetryPolicy::run(
      RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop,
      [&] {
        // A 404 counts as success: the object is gone either way, and an attempt following a lost
        // answer may well find it so.
        send(r, {}, {200, 204, 404});
      },
      waiting_);
}

std::vector<RemoteObject> S3Destination::list(const std::string& prefix, const CancelTest& stop) const {
  std::vector<RemoteObject> result;
  std::optional<std::string> token;
  while (true) {
    QueryItems query = {{"list-type", "2"}, {"prefix", prefix}, {"max-keys", "1000"}};
    if (token) query.emplace_back("continuation-token", *token);
    HttpRequest r = request(listURL(query), "GET", stop);
    // Each page has its own series of attempts, so a failure on a late page does not repeat the
    // earlier ones.
    const HttpResponse response = RetryPolicy::run(
        RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop,
        [&] { return send(r, {}, {200}); }, waiting_);
    S3ListParser::Page page = S3ListParser::parsePage(
        std::string_view(reinterpret_cast<const char*>(response.body.data()), response.body.size()));
    for (auto& object : page.objects) result.push_back(std::move(object));
    // Without a token there is no way to ask for a next page, whatever the truncation flag says.
    if (!page.isTruncated || !page.nextContinuationToken) return result;
    token = page.nextContinuationToken;
  }
}

// No value means that the store offers no such listing, whereas an empty vector means that it
// listed no upload for the key. When a limit on uploads or pages is reached, what was gathered so
// far is returned.
std::optional<std::vector<BackupDestination::UnfinishedUpload>> S3Destination::unfinishedUploads(
    const std::string& key, const CancelTest& stop) const {
  // Housekeeping: one attempt, one wait for the whole listing, and only what
  // names the key is kept, so that a store that hangs, loops or answers with
  // megabytes costs a backup little.
  const auto deadline = std::chrono::steady_clock::now() + housekeepingWait_;
  std::vector<UnfinishedUpload> result;
  std::optional<std::pair<std::string, std::string>> marker;
  for (int pages = 0;;) {
    if (stop()) throw BackupError::cancelled();
    // The prefix also matches longer names, such as "a/bc" for the key "a/b", which is why the key
    // is passed to the parser too.
    QueryItems query = {{"prefix", key}, {"uploads", ""}};
    if (marker) {
      query.emplace_back("key-marker", marker->first);
      query.emplace_back("upload-id-marker", marker->second);
    }
    HttpRequest r = housekeepingRequest(listURL(query), "GET", stop, deadline);
    r.maxResponseBytes = maxUploadsPageBytes;
    HttpResponse response;
    try {
      response = send(r, {}, {200});
    } catch (const BackupError& e) {
      // What a store says when it has no such listing: asked again, it
      // would say the same.
      if (e.kind() == BackupError::Kind::http &&
          (e.statusCode() == 501 || e.statusCode() == 400 || e.statusCode() == 405))
        return std::nullopt;
      throw;
    }
    const std::optional<S3ListParser::UploadsPage> page = S3ListParser::parseUploadsPage(
        std::string_view(reinterpret_cast<const char*>(response.body.data()), response.body.size()), key);
    // A store that ignores "uploads" answers with something else, such as
    // a listing of its objects.
    if (!page) return std::nullopt;
    for (const S3ListParser::Upload& upload : page->uploads) {
      if (result.size() >= maxUploadsListed) return result;
      result.push_back(UnfinishedUpload{.key = upload.key, .uploadID = upload.uploadID, .initiated = upload.initiated});
    }
    // The next page is named by both markers together, so a page lacking either one ends the
    // listing.
    if (!page->isTruncated || !page->nextKeyMarker || !page->nextUploadIDMarker) return result;
    const std::pair<std::string, std::string> next{*page->nextKeyMarker, *page->nextUploadIDMarker};
    // A store that names the same page again, or pages without end, would
    // be asked forever.
    if ((marker && next == *marker) || ++pages >= maxUploadPages) return result;
    marker = next;
  }
}

// S3 requires the parts in ascending order of their numbers, which iterating a std::map provides.
std::string S3Destination::completeMultipartXML(const std::map<int, std::string>& parts) {
  std::string xml = "<CompleteMultipartUpload>";
  for (const auto& [number, etag] : parts) {
    xml += "<Part><PartNumber>" + std::to_string(number) + "</PartNumber><ETag>" + xmlEscaped(etag) + "</ETag></Part>";
  }
  return xml + "</CompleteMultipartUpload>";
}

std::string S3Destination::createMultipartUpload(const std::string& key, const CancelTest& stop) const {
  HttpRequest r = request(objectURL(key, {{"uploads", ""}}), "POST", stop);
  r.setHeader("Content-Type", "application/octet-stream");
  // The storage class of a multipart object is fixed when the upload is created, so the part
  // requests do not carry it.
  if (storageClass_) r.setHeader("x-amz-storage-class", *storageClass_);
  const HttpResponse response = RetryPolicy::run(
      RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop, [&] { return send(r, {}, {200}); },
      waiting_);
  auto uploadID = S3ListParser::singleValue(
      "UploadId", std::string_view(reinterpret_cast<const char*>(response.body.data()), response.body.size()));
  // Thrown outside the retry loop on purpose of effect: another POST would open a second upload
  // beside the one just accepted.
  if (!uploadID) throw BackupError::transport("no UploadId in CreateMultipartUpload response");
  return *uploadID;
}

void S3Destination::completeMultipartUpload(const std::string& key, const std::string& uploadID,
                                            const std::map<int, std::string>& parts,
                                            const std::optional<Expected>& expected, const CancelTest& stop) const {
  HttpRequest plain = request(objectURL(key, {{"uploadId", uploadID}}), "POST", stop);
  plain.setHeader("Content-Type", "application/xml");
  HttpRequest r = plain;
  if (expected) conditioned(r, expected->tag);
  // Built once and kept in this scope, because the sends below only borrow its bytes.
  const std::string document = completeMultipartXML(parts);
  // Gives both forms of refusal, an error status and an error document inside a 200, the same kind
  // of error. The store's code and message are filled in when the body parses and left empty
  // otherwise.
  const auto refused = [](int status, std::string body) {
    std::optional<S3ListParser::ErrorDocument> error;
    if (UnicodeText::isValidUtf8(body)) error = S3ListParser::parseError(body);
    return BackupError::completionRefused(status, std::move(body), error ? error->code : "",
                                          error ? error->message : "");
  };
  const auto complete = [&](const HttpRequest& sent, std::initializer_list<int> accept) {
    try {
      return RetryPolicy::run(
          RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop,
          [&] { return send(sent, bytesOf(document), accept); }, waiting_);
    } catch (const BackupError& e) {
      if (e.kind() != BackupError::Kind::http) throw;
      if (expected && conditionNotTaken(e)) return HttpResponse{501, {}, {}};
      throw refused(e.statusCode(), e.text());
    }
  };
  HttpResponse response = expected ? complete(r, {200, 501}) : complete(r, {200});
  // A store that does not take the condition completes without it.
  if (expected && response.statusCode == 501) response = complete(plain, {200});
  // S3 may answer 200 and still fail the completion, in the body.
  std::string text(response.body.begin(), response.body.end());
  // This check comes after the retry loop, so such a refusal is thrown at once without a further
  // attempt.
  if (UnicodeText::isValidUtf8(text) && text.find("<Error") != std::string::npos) throw refused(200, std::move(text));
}

// Makes one attempt with a deadline of its own. A 404 is accepted because an upload that no longer
// exists needs no abort.
void S3Destination::abortMultipartUpload(const std::string& key, const std::string& uploadID,
                                         const CancelTest& stop) const {
  // Housekeeping too: a store that does not answer holds it no longer than a
  // listing.
  const HttpRequest r = housekeepingRequest(objectURL(key, {{"uploadId", uploadID}}), "DELETE", stop,
                                            std::chrono::steady_clock::now() + housekeepingWait_);
  send(r, {}, {200, 204, 404});
}

// Sends the file in parts of partSize, skipping those the resumed state already counts, and then
// completes the upload. The file is not compared with the resumed state here, so the caller must
// pass a state only for the unchanged file and the same destination.
ResumeState S3Destination::storeLarge(const std::string& key, const std::string& localFile, const Transform& transform,
                                      const std::optional<ResumeState>& resume, const ProgressCallback& progress,
                                      const CheckpointCallback& checkpoint, const CancelTest& stop,
                                      const BeforeCompleting& beforeCompleting) const {
  const auto cancelled = [&] { return stop(); };
  const auto fileSize = static_cast<int64_t>(std::filesystem::file_size(localFile));
  ReadOnlyFile file;
  file.fd = ::open(localFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) throw BackupError::transport("cannot read " + localFile);

  // Rounds up: if partSize were 10, a file of 25 bytes would give (25 + 9) / 10 = 3 parts, the
  // last one holding 5 bytes.
  const int plannedParts = static_cast<int>(std::max<int64_t>(1, (fileSize + partSize - 1) / partSize));
  ResumeState state;
  if (resume) state = *resume;
  if (!state.uploadID) {
    state.uploadID = createMultipartUpload(key, stop);
    // Recorded before any part: an upload nobody knows the id of stays on
    // the store, and is billed, until a lifecycle rule (if any) ends it.
    if (checkpoint) checkpoint(state);
  }

  if (cancelled()) throw BackupError::cancelled();

  // The part after `number` still to be sent, if any (the first: after 0).
  const auto following = [&](int number) -> std::optional<int> {
    // Finds gaps as well as the tail: with parts 1, 2 and 4 of 5 done, the first to send is 3 and
    // the one following it is 5.
    for (int next = number + 1; next <= plannedParts; ++next) {
      if (!state.completedParts.count(next)) return next;
    }
    return std::nullopt;
  };
  struct Prepared {
    int number = 0;
    int64_t plainBytes = 0;
    Bytes body;
  };
  // Read and transformed in one buffer.
  const auto prepare = [&](int number) -> std::optional<Prepared> {
    Prepared part;
    part.number = number;
    // Part numbers start at 1 and offsets at 0, so part 3 begins at 2 * partSize. The offset
    // depends on partSize alone, so a resumed upload must use the same partSize as the one that
    // started it.
    readAt(file.fd, static_cast<int64_t>(number - 1) * partSize, static_cast<size_t>(partSize), part.body);
    if (part.body.empty()) return std::nullopt;
    // Counted before the transform changes the size, so that uploadedBytes stays comparable with
    // fileSize in the progress reports.
    part.plainBytes = static_cast<int64_t>(part.body.size());
    transform(part.body);
    return part;
  };

  std::optional<Prepared> current;
  if (const std::optional<int> first = following(0)) current = prepare(*first);
  while (current) {
    if (cancelled()) throw BackupError::cancelled();
    const int number = current->number;
    HttpRequest r = request(objectURL(key, {{"partNumber", std::to_string(number)}, {"uploadId", *state.uploadID}}),
                            "PUT", stop);
    // A part on its way is let finish; one the store no longer answers is
    // not waited for.
    r.finishWhileMoving = true;
    // The part goes out on a thread of its own while this one reads and
    // transforms the next: the store's time and the sealing overlap, and
    // two parts are all the upload holds. That thread only reads the body;
    // every callback runs here.
    const std::span<const uint8_t> body(current->body);
    // The thread refers to r, body and number in this scope. Should an exception leave the scope
    // early, the future's destructor waits for the thread, so these outlive it. The stop test is
    // asked on both threads and must bear concurrent calls.
    std::future<std::string> sent = std::async(std::launch::async, [&] {
      return RetryPolicy::run(
          RetryPolicy::standardAttempts, RetryPolicy::standardBaseDelay, stop,
          [&] {
            const HttpResponse response = send(r, body, {200});
            auto tag = response.header("ETag");
            // As a transport error this makes the retry loop send the part again; the same part
            // number replaces the earlier copy.
            if (!tag) throw BackupError::transport("part " + std::to_string(number) + " accepted without an ETag");
            return *tag;
          },
          waiting_);
    });
    // A next part that cannot be read or transformed is told once this one
    // is recorded.
    const std::optional<int> after = following(number);
    std::optional<Prepared> next;
    std::exception_ptr notPrepared;
    // Remembered before the next part is prepared: a stop skips that work, but the part on its way
    // is still awaited and recorded before the cancellation is thrown.
    const bool stopped = after && cancelled();
    if (after && !stopped) {
      try {
        next = prepare(*after);
      } catch (...) {
        notPrepared = std::current_exception();
      }
    }
    // Rethrows the part's failure once its attempts are over. The state is then still unchanged,
    // so the last checkpoint counts only parts the store has acknowledged.
    const std::string etag = sent.get();

    state.completedParts[number] = etag;
    state.uploadedBytes += current->plainBytes;
    // The checkpoint follows the state's update and precedes the progress report, so progress
    // never shows a part that has not yet been handed over for recording.
    if (checkpoint) checkpoint(state);
    if (progress) {
      progress(BackupProgress{key, state.uploadedBytes, fileSize, static_cast<int>(state.completedParts.size()),
                              plannedParts});
    }
    if (notPrepared) std::rethrow_exception(notPrepared);
    if (!after) break;
    if (stopped || cancelled()) throw BackupError::cancelled();
    // Replaces the buffer the sending thread was reading, which is allowed only because sent.get()
    // has returned.
    current = std::move(next);
  }

  // Asked as late as possible, after all parts are sent, so the expected tag is fresh when the
  // object is replaced. Without an answer the completion carries no condition.
  const std::optional<Expected> expected = beforeCompleting ? beforeCompleting() : std::nullopt;
  completeMultipartUpload(key, *state.uploadID, state.completedParts, expected, stop);
  // Set only after the completion returned without throwing. No checkpoint follows, so the caller
  // learns of it from the returned state.
  state.complete = true;
  return state;
}

}  // namespace tessaly
