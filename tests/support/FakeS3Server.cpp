/*
 * Answers HTTP requests on a loopback port from one background thread, with the test's handler
 * choosing each response. serve() accepts a connection, has readRequest() parse it, records the
 * request, calls the handler, then sends the answer, holds it back or breaks it off. The test's
 * thread talks to it through atomics, and through a mutex for the recorded requests. The waits in
 * serve() and holdUnanswered() are short polls, so that both notice when the server is to stop.
 */
#include "support/FakeS3Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace tessaly::test {
namespace {

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void sendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // send() may take just part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error, where SIGPIPE would end the test process.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Returns false when the connection ends before the request is complete; serve() then closes it
// without recording anything.
bool readRequest(int fd, FakeS3Server::Request& request, size_t bodyBytesPerSecond, size_t aheadBytes) {
  std::string buffer;
  char chunk[65536];
  size_t headerEnd;
  while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  const std::string head = buffer.substr(0, headerEnd);
  size_t lineEnd = head.find("\r\n");
  const std::string first = head.substr(0, lineEnd);
  const size_t space1 = first.find(' ');
  // The target lies between the first and the last space: "PUT /bucket/key HTTP/1.1" gives
  // "/bucket/key".
  const size_t space2 = first.rfind(' ');
  request.method = first.substr(0, space1);
  request.target = first.substr(space1 + 1, space2 - space1 - 1);
  while (lineEnd != std::string::npos) {
    const size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // A header sent twice keeps its last value.
    request.headers[lower(line.substr(0, colon))] = value;
  }
  size_t length = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) length = std::stoul(it->second);
  // The reads above may have gone past the headers, so the body's first bytes can already be here.
  request.body = buffer.substr(headerEnd + 4);
  if (bodyBytesPerSecond == 0) {
    while (request.body.size() < length) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      request.body.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }
  // A slow link with a buffer before it: byte n reaches the store n / rate
  // seconds after the body began, and the buffer takes up to `aheadBytes`
  // more off the socket meanwhile. Read in twentieths of a second's worth.
  const auto began = std::chrono::steady_clock::now();
  const auto reached = [&](size_t bytes) {
    return began + std::chrono::microseconds(static_cast<int64_t>(bytes * 1000000.0 / bodyBytesPerSecond));
  };
  // At least 1, so that a rate below 20 bytes a second still makes progress.
  const size_t slice = std::clamp<size_t>(bodyBytesPerSecond / 20, 1, sizeof chunk);
  while (request.body.size() < length) {
    const size_t got = request.body.size();
    // With 1000 bytes a second and 300 ahead, having 500 bytes means that 200 must have reached
    // the store, so the next read waits until 0.2 seconds after the start.
    if (got >= aheadBytes) std::this_thread::sleep_until(reached(got - aheadBytes));
    const size_t room = got < aheadBytes ? std::min(sizeof chunk, aheadBytes - got) : slice;
    const ssize_t n = ::recv(fd, chunk, std::min(room, length - got), 0);
    if (n <= 0) return false;
    request.body.append(chunk, static_cast<size_t>(n));
  }
  // The last bytes may still be in the imagined buffer; the answer must wait until they too have
  // arrived.
  std::this_thread::sleep_until(reached(length));
  return true;
}

}  // namespace

FakeS3Server::FakeS3Server(Handler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one, which getsockname() reports below.
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
    ::close(listener_);
    throw std::runtime_error("bind/listen on loopback");
  }
  socklen_t size = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeS3Server::~FakeS3Server() {
  stopping_ = true;
  // The thread polls the listener, so it must have ended before that is closed.
  thread_.join();
  ::close(listener_);
}

std::string FakeS3Server::endpoint() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<FakeS3Server::Request> FakeS3Server::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeS3Server::holdUnanswered(int fd) {
  holding_ = true;
  char sink[4096];
  while (!stopping_ && !released_) {
    pollfd peer{fd, POLLIN, 0};
    // A timeout leads back to the loop's condition, so release() or the destructor is noticed
    // within about 20 ms.
    if (::poll(&peer, 1, 20) <= 0) continue;
    // The client gave up: its end is closed.
    if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
  }
  holding_ = false;
}

void FakeS3Server::serve() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Request request;
    if (readRequest(fd, request, bodyBytesPerSecond_, bodyAheadBytes_)) {
      {
        // Recorded before the handler runs, so a held request shows in requests() too. The lock is
        // let go first, which leaves the handler free to call requests() itself.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      const Response response = handler_(request);
      if (response.neverAnswer) {
        holdUnanswered(fd);
        ::close(fd);
        continue;
      }
      std::string head = "HTTP/1.1 " + std::to_string(response.status) + " X\r\n";
      for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
      head += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
      sendAll(fd, head);
      // An answer to HEAD carries the length of the body but never the body. For a reset, an
      // 11-byte body is announced as 11 and cut after 5.
      if (request.method != "HEAD") {
        sendAll(fd, response.resetMidBody ? response.body.substr(0, response.body.size() / 2) : response.body);
      }
      if (response.resetMidBody) {
        // An abortive close: the client sees a reset, not a clean end.
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
    }
    ::close(fd);
  }
}

}  // namespace tessaly::test
