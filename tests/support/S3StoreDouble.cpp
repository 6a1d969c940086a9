#include "support/S3StoreDouble.h"

namespace tessaly::test {
namespace {

// The value of a query item, or nothing.
std::optional<std::string> queryItem(const std::string& target, const std::string& name) {
  const size_t q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  size_t at = q + 1;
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

FakeS3Server::Response noSuchUpload() {
  return {404, {}, "<Error><Code>NoSuchUpload</Code><Message>The specified upload does not exist.</Message></Error>"};
}

}  // namespace

S3StoreDouble::S3StoreDouble() : server_([this](const FakeS3Server::Request& r) { return answer(r); }) {}

void S3StoreDouble::setFault(Fault fault) {
  std::lock_guard hold(mutex_);
  fault_ = std::move(fault);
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
    std::lock_guard hold(mutex_);
    fault = fault_;
  }
  if (fault)
    if (std::optional<FakeS3Server::Response> instead = fault(r)) return *instead;

  std::lock_guard hold(mutex_);
  const std::string path = pathOf(r.target);
  const std::optional<std::string> uploadID = queryItem(r.target, "uploadId");
  if (r.method == "POST" && queryItem(r.target, "uploads")) {
    const std::string id = "upload-" + std::to_string(++nextUpload_);
    uploads_[id];
    return {200, {}, "<InitiateMultipartUploadResult><UploadId>" + id + "</UploadId></InitiateMultipartUploadResult>"};
  }
  if (uploadID) {
    const auto upload = uploads_.find(*uploadID);
    if (upload == uploads_.end()) return noSuchUpload();
    if (r.method == "PUT") {
      const int number = std::stoi(queryItem(r.target, "partNumber").value_or("0"));
      upload->second[number] = r.body;
      return {200, {{"ETag", "\"part-" + std::to_string(number) + "\""}}, ""};
    }
    if (r.method == "DELETE") {
      uploads_.erase(upload);
      return {204, {}, ""};
    }
    if (r.method == "POST") {
      std::string object;
      for (const auto& [number, bytes] : upload->second) object += bytes;
      objects_[path] = std::move(object);
      uploads_.erase(upload);
      return {200, {}, "<CompleteMultipartUploadResult/>"};
    }
  }
  if (r.method == "PUT") {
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
    return {206, {}, object->second.substr(first, last - first + 1)};
  }
  return {400, {}, "unexpected"};
}

}  // namespace tessaly::test
