// The HTTP client against a loopback store that takes request bodies in
// as a slow link would: what a stop lets finish, and what it gives up.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

#include "backup/BackupError.h"
#include "backup/HttpSession.h"
#include "support/FakeS3Server.h"

namespace tessaly {
namespace {

using test::FakeS3Server;

// A part sent at 2 MiB/s through 4 MiB of buffers on the way, with the stop
// already given: the client hands its last byte to the socket seconds
// before the store has the part, and all that while no byte it can see
// moves. A store that then answers has the part stored; one that takes the
// whole body and never answers is still given up. (With "moving" judged by
// bytes handed to the socket alone, the first part was given up a second
// after its last byte went, before the store had it.)
TEST(HttpSession, AStoppedPartStillOnItsWayIsStoredOnceTheStoreHasIt) {
  constexpr size_t rate = size_t{2} << 20;
  constexpr size_t buffered = size_t{4} << 20;
  const std::vector<uint8_t> part(size_t{10} << 20, 'p');
  struct Case {
    const char* name;
    bool storeAnswers;
  };
  for (const Case& c : {Case{"the store answers", true}, Case{"the store never answers", false}}) {
    SCOPED_TRACE(c.name);
    FakeS3Server server([&](const FakeS3Server::Request&) {
      FakeS3Server::Response response{200, {{"ETag", "\"part-1\""}}, ""};
      response.neverAnswer = !c.storeAnswers;
      return response;
    });
    server.readBodiesAt(rate, buffered);
    HttpRequest request;
    request.url = server.endpoint() + "/bucket/k?partNumber=1&uploadId=up-1";
    request.method = "PUT";
    request.isCancelled = [] { return true; };
    request.finishWhileMoving = true;
    auto sent = std::async(std::launch::async, [&]() -> std::optional<HttpResponse> {
      try {
        return HttpSession().perform(request, part);
      } catch (const BackupError& error) {
        EXPECT_EQ(error.kind(), BackupError::Kind::cancelled) << error.what();
        return std::nullopt;
      }
    });
    if (sent.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the stop was not answered";
      server.release();
    }
    const std::optional<HttpResponse> response = sent.get();
    if (c.storeAnswers) {
      ASSERT_TRUE(response.has_value()) << "the part was given up";
      EXPECT_EQ(response->statusCode, 200);
      EXPECT_EQ(response->header("ETag"), "\"part-1\"");
    } else {
      EXPECT_FALSE(response.has_value());
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body.size(), part.size());
  }
}

}  // namespace
}  // namespace tessaly
