#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "support/FakeS3Server.h"

namespace tessaly::test {

// A bucket in memory behind a FakeS3Server: whole objects (PUT, GET with or
// without a Range, HEAD, DELETE) and multipart uploads (create, parts,
// complete, abort, and ListMultipartUploads by prefix, uploadsPerPage at a
// time; an upload id is known only under the key it was opened under). Signatures are not checked. A test's `fault` sees every request
// first and may answer it instead (a refusal, a silence); a request that
// `lost` picks is carried out and its answer cut off mid-body.
class S3StoreDouble {
 public:
  using Fault = std::function<std::optional<FakeS3Server::Response>(const FakeS3Server::Request&)>;

  S3StoreDouble();

  std::string endpoint() const { return server_.endpoint(); }
  FakeS3Server& server() { return server_; }
  void setFault(Fault fault);
  void setLost(std::function<bool(const FakeS3Server::Request&)> lost);
  // Opens an upload as another client would.
  std::string openUpload(const std::string& key);
  // Aborts every open upload, as another client would.
  void abortEveryUpload();
  size_t uploadsPerPage = 1000;
  // The multipart uploads the store still holds open (neither completed
  // nor aborted), as ListMultipartUploads would list them.
  std::set<std::string> openUploads() const;
  size_t objectCount() const;

 private:
  FakeS3Server::Response answer(const FakeS3Server::Request& request);
  FakeS3Server::Response carryOut(const FakeS3Server::Request& request);

  mutable std::mutex mutex_;
  Fault fault_;
  int nextUpload_ = 0;
  std::map<std::string, std::string> objects_;  // path (bucket and key) to bytes
  struct Upload {
    std::string path;  // bucket and key
    std::map<int, std::string> parts;
  };
  std::function<bool(const FakeS3Server::Request&)> lost_;
  std::map<std::string, Upload> uploads_;
  FakeS3Server server_;
};

}  // namespace tessaly::test
