/*
 * Answers S3 requests from two maps, finished objects and open uploads, which one mutex guards
 * against requests and the test's own calls arriving together. A request enters at answer(), which
 * offers it to the fault, then lets carryOut() change the maps and build the response, and last
 * asks lost_ whether to cut that response off. Completing an upload joins its parts into an object
 * and forgets the upload. Uploads opened by the test and by a request share one id counter, so
 * their ids never clash.
 */
#include "support/S3StoreDouble.h"

#include <algorithm>
#include <vector>

namespace tessaly::test {
namespace {

// The value of a query item, or nothing.
std::optional<std::string> queryItem(const std::string& target, const std::string& name) {
  const size_t q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  size_t at = q + 1;
  // An item without '=' counts as present with an empty value: in "/bucket?uploads&prefix=a",
  // "uploads" yields "" and "prefix" yields "a", while "key-marker" yields nothing. After the last
  // item, end is the target's size, so the next start lies past it and the loop stops.
  while (at <= target.size()) {
    const size_t end = std::min(target.find('&', at), target.size());
    const std::string item = target.substr(at, end - at);
    const size_t eq = item.find('=');
    if (item.substr(0, eq) == name) return eq == std::string::npos ? "" : item.substr(eq + 1);
    at = end + 1;
  }
  return std::nullopt;
}

std::string pathOf(const std::string& target) {
  return target.substr(0, target.find('?'));
}

std::string decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // "a%2Fb" becomes "a/b". A '%' with fewer than two characters after it is copied as it stands,
    // and '+' is not turned into a space.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else
      out += c;
  }
  return out;
}

FakeS3Server::Response noSuchUpload() {
  return {404, {}, "<Error><Code>NoSuchUpload</Code><Message>The specified upload does not exist.</Message></Error>"};
}

}  // namespace

// server_ is the last member declared, so the mutex and maps that answer() uses exist before the
// server and outlive it.
S3StoreDouble::S3StoreDouble() : server_([this](const FakeS3Server::Request& r) { return answer(r); }) {}

void S3StoreDouble::setFault(Fault fault) {
  std::lock_guard hold(mutex_);
  fault_ = std::move(fault);
}

void S3StoreDouble::setLost(std::function<bool(const FakeS3Server::Request&)> lost) {
  std::lock_guard hold(mutex_);
  lost_ = std::move(lost);
}

std::string S3StoreDouble::openUpload(const std::string& key) {
  std::lock_guard hold(mutex_);
  const std::string id = "upload-" + std::to_string(++nextUpload_);
  // The key is taken in plain form, since carryOut() compares this path with the decoded path of a
  // request.
  uploads_[id].path = "/bucket/" + key;
  return id;
}

void S3StoreDouble::abortEveryUpload() {
  std::lock_guard hold(mutex_);
  // Later requests with one of these ids get the NoSuchUpload answer.
  uploads_.clear();
}

std::set<std::string> S3StoreDouble::openUploads() const {
  std::lock_guard hold(mutex_);
  std::set<std::string> ids;
  for (const auto& [id, parts] : uploads_) ids.insert(id);
  return ids;
}

size_t S3StoreDouble::objectCount() const {
  std::lock_guard hold(mutex_);
  return objects_.size();
}

FakeS3Server::Response S3StoreDouble::answer(const FakeS3Server::Request& r) {
  Fault fault;
  {
    // The fault is copied out and called without the lock, so it may block for a silence or call
    // this store's methods without a deadlock.
    std::lock_guard hold(mutex_);
    fault = fault_;
  }
  if (fault)
    if (std::optional<FakeS3Server::Response> instead = fault(r)) return *instead;
  FakeS3Server::Response response = carryOut(r);
  std::lock_guard hold(mutex_);
  // Asked only after carryOut(), so the store has already changed when the client loses the
  // answer. It runs under the mutex, which is not recursive, so it must not call the store's
  // locking methods.
  if (lost_ && lost_(r)) response.resetMidBody = true;
  return response;
}

FakeS3Server::Response S3StoreDouble::carryOut(const FakeS3Server::Request& r) {
  std::lock_guard hold(mutex_);
  const std::string path = pathOf(r.target);
  const std::optional<std::string> uploadID = queryItem(r.target, "uploadId");
  if (r.method == "POST" && queryItem(r.target, "uploads")) {
    const std::string id = "upload-" + std::to_string(++nextUpload_);
    uploads_[id].path = decoded(path);
    return {200, {}, "<InitiateMultipartUploadResult><UploadId>" + id + "</UploadId></InitiateMultipartUploadResult>"};
  }
  if (r.method == "GET" && queryItem(r.target, "uploads")) {
    // The bucket's open uploads under the prefix, by key and id, after the
    // markers.
    const std::string bucket = path + "/";
    const std::string prefix = decoded(queryItem(r.target, "prefix").value_or(""));
    const std::pair<std::string, std::string> after{decoded(queryItem(r.target, "key-marker").value_or("")),
                                                    decoded(queryItem(r.target, "upload-id-marker").value_or(""))};
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& [id, upload] : uploads_) {
      if (upload.path.rfind(bucket, 0) != 0) continue;
      const std::string key = upload.path.substr(bucket.size());
      // Pairs compare by key, then by id, and the strict '>' keeps the last upload of one page off
      // the next. Missing markers give two empty strings, which sort before every upload. Ids
      // compare as text, so "upload-10" comes before "upload-9".
      if (key.rfind(prefix, 0) == 0 && std::make_pair(key, id) > after) listed.emplace_back(key, id);
    }
    std::sort(listed.begin(), listed.end());
    // With five uploads and uploadsPerPage at 2, the pages hold 2, 2 and 1, and only the first two
    // are marked truncated. uploadsPerPage must be at least 1, because the markers come from the
    // last listed element.
    const bool truncated = listed.size() > uploadsPerPage;
    if (truncated) listed.resize(uploadsPerPage);
    std::string xml = "<ListMultipartUploadsResult><Bucket>bucket</Bucket><IsTruncated>";
    xml += truncated ? "true" : "false";
    xml += "</IsTruncated>";
    if (truncated)
      xml += "<NextKeyMarker>" + xmlEscaped(listed.back().first) + "</NextKeyMarker><NextUploadIdMarker>" +
             listed.back().second + "</NextUploadIdMarker>";
    for (const auto& [key, id] : listed)
      xml += "<Upload><Key>" + xmlEscaped(key) + "</Key><UploadId>" + id +
             "</UploadId><Initiator><ID>x</ID>"
             "</Initiator></Upload>";
    return {200, {}, xml + "</ListMultipartUploadsResult>"};
  }
  if (uploadID) {
    const auto upload = uploads_.find(*uploadID);
    // An upload belongs to the key it was opened under, as on S3: the same
    // id under another key is no upload.
    if (upload == uploads_.end() || upload->second.path != decoded(path)) return noSuchUpload();
    if (r.method == "PUT") {
      const int number = std::stoi(queryItem(r.target, "partNumber").value_or("0"));
      // Sending the same part number again replaces the earlier bytes.
      upload->second.parts[number] = r.body;
      return {200, {{"ETag", "\"part-" + std::to_string(number) + "\""}}, ""};
    }
    if (r.method == "DELETE") {
      uploads_.erase(upload);
      return {204, {}, ""};
    }
    if (r.method == "POST") {
      std::string object;
      // The map is ordered by part number, so parts that arrived as 2, 1, 3 are still joined as 1,
      // 2, 3. The part list in the request body is not consulted.
      for (const auto& [number, bytes] : upload->second.parts) object += bytes;
      objects_[path] = std::move(object);
      uploads_.erase(upload);
      return {200, {}, "<CompleteMultipartUploadResult/>"};
    }
  }
  if (r.method == "PUT") {
    // Objects are keyed by the path as sent, still percent-encoded, so a later request finds one
    // only with the same encoding.
    objects_[path] = r.body;
    return {200, {}, ""};
  }
  if (r.method == "DELETE") {
    objects_.erase(path);
    return {204, {}, ""};
  }
  const auto object = objects_.find(path);
  if (object == objects_.end()) return {404, {}, "<Error><Code>NoSuchKey</Code></Error>"};
  if (r.method == "HEAD") return {200, {}, ""};
  if (r.method == "GET") {
    const auto range = r.headers.find("range");
    if (range == r.headers.end()) return {200, {}, object->second};
    // "bytes=first-last"
    const std::string bounds = range->second.substr(6);
    const size_t first = std::stoull(bounds.substr(0, bounds.find('-')));
    const size_t last = std::stoull(bounds.substr(bounds.find('-') + 1));
    if (first >= object->second.size()) return {416, {}, "<Error><Code>InvalidRange</Code></Error>"};
    // Both bounds are inclusive and both must be given: "bytes=2-5" returns four bytes from offset
    // 2. A last bound past the end is clipped by substr.
    return {206, {}, object->second.substr(first, last - first + 1)};
  }
  return {400, {}, "unexpected"};
}

}  // namespace tessaly::test
