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
// complete, abort). Signatures are not checked. A test's `fault` sees every
// request first and may answer it instead (a refusal, a silence).
class S3StoreDouble {
 public:
  using Fault = std::function<std::optional<FakeS3Server::Response>(const FakeS3Server::Request&)>;

  S3StoreDouble();

  std::string endpoint() const { return server_.endpoint(); }
  FakeS3Server& server() { return server_; }
  void setFault(Fault fault);
  // The multipart uploads the store still holds open (neither completed
  // nor aborted), as ListMultipartUploads would list them.
  std::set<std::string> openUploads() const;
  size_t objectCount() const;

 private:
  FakeS3Server::Response answer(const FakeS3Server::Request& request);

  mutable std::mutex mutex_;
  Fault fault_;
  int nextUpload_ = 0;
  std::map<std::string, std::string> objects_;  // path (bucket and key) to bytes
  std::map<std::string, std::map<int, std::string>> uploads_;
  FakeS3Server server_;
};

}  // namespace tessaly::test
