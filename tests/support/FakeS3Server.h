#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::test {

// A loopback HTTP/1.1 server for S3 behaviour a real server will not show
// on demand (503s, missing ETags, resets mid-body, errors inside a 200, a
// request accepted and never answered). It serves one connection at a
// time, answers every request with "Connection: close", and records each
// request it reads.
class FakeS3Server {
 public:
  struct Request {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
  };
  struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Announces the full body length but sends only half of it, then closes.
    bool resetMidBody = false;
    // Sends nothing and keeps the connection open until the client closes
    // it, or until release() or the server's end; the request stays held
    // meanwhile.
    bool neverAnswer = false;
  };
  using Handler = std::function<Response(const Request&)>;

  explicit FakeS3Server(Handler handler);
  ~FakeS3Server();
  FakeS3Server(const FakeS3Server&) = delete;
  FakeS3Server& operator=(const FakeS3Server&) = delete;

  // "http://127.0.0.1:<port>"
  std::string endpoint() const;
  std::vector<Request> requests() const;
  // Whether a request is held unanswered right now.
  bool holding() const { return holding_; }
  // Ends every hold, now and later: such requests get their connection
  // closed without an answer. A test's way out when a client waits too long.
  void release() { released_ = true; }
  // From the next request on, takes each request body in as a store behind
  // a slow link would: at `bytesPerSecond` (0: as fast as it comes), with a
  // buffer on the way that holds up to `aheadBytes` more. The client hands
  // its last byte to the socket long before the store has the body.
  void readBodiesAt(size_t bytesPerSecond, size_t aheadBytes = 0) {
    bodyAheadBytes_ = aheadBytes;
    bodyBytesPerSecond_ = bytesPerSecond;
  }

 private:
  void serve();
  void holdUnanswered(int fd);

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> holding_{false};
  std::atomic<bool> released_{false};
  std::atomic<size_t> bodyBytesPerSecond_{0};
  std::atomic<size_t> bodyAheadBytes_{0};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace tessaly::test
