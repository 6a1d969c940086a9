// The S3 destination against an in-repo loopback double that can misbehave
// on demand: presets, URLs, status sets, retries, paging and multipart.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "backup/BackupError.h"
#include "backup/S3Destination.h"
#include "support/FakeS3Server.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

// A test is no job that a quit could end.
const BackupDestination::CancelTest neverStopped = BackupDestination::neverStopped();

using test::FakeS3Server;

// Records the waits between attempts without spending them.
struct WaitLog {
  // The log is shared: the closure handed to the destination holds its own pointer to it, so it
  // can outlive this object and a test still sees each wait. The random bits are 0, which draws
  // the shortest wait; tests look at how many waits there were, not at their length.
  std::shared_ptr<std::vector<uint64_t>> waits = std::make_shared<std::vector<uint64_t>>();
  RetryPolicy::Waiting waiting() const {
    auto log = waits;
    return {[log](uint64_t ns) { log->push_back(ns); }, [] { return uint64_t{0}; }};
  }
};

// Builds a destination for the fake server with its own HTTP session and the recording waits, so
// retries run without delay. The endpoint is the server's plain-http loopback address, which the
// constructor takes here although a test below has it refuse plain http for another host.
S3Destination destinationFor(const FakeS3Server& server, const WaitLog& log,
                             std::optional<std::string> storageClass = std::nullopt) {
  return S3Destination("test", "Test", "note", "bucket", server.endpoint(),
                       SigV4Signer("AK", "SECRET", "us-east-1", "s3"), std::move(storageClass),
                       std::make_shared<HttpSession>(), log.waiting());
}

// Runs f and hands back the BackupError it throws, so a test can look at kind, status and text.
// When nothing is thrown it records a failure and returns a cancelled error as a filler: a test
// that expects cancelled would match the filler, but has already failed by then. An exception of
// another type passes through.
template <typename F>
BackupError errorOf(F&& f) {
  try {
    f();
  } catch (const BackupError& error) {
    return error;
  }
  ADD_FAILURE() << "no BackupError";
  return BackupError::cancelled();
}

// The presets are looked at and not used for a request, so a null session is enough. The texts
// (id, name, note) are compared word for word, along with values that shape a request, such as
// region, endpoint and storage class.
TEST(S3Destination, Presets) {
  const auto r2 = S3Destination::cloudflareR2("acc0123", "AK", "SK", "my-bucket", nullptr);
  EXPECT_EQ(r2.id(), "cloudflare-r2");
  EXPECT_EQ(r2.displayName(), "Cloudflare R2");
  EXPECT_EQ(
      r2.protectionNote(),
      "Off this computer, encrypted before it leaves. Cloudflare cannot read it and cannot be compelled to produce "
      "it.");
  EXPECT_EQ(r2.signer().region(), "auto");
  EXPECT_EQ(r2.endpoint(), "https://acc0123.r2.cloudflarestorage.com");
  EXPECT_FALSE(r2.storageClass());

  const auto aws = S3Destination::awsS3("eu-west-1", "AK", "SK", "my-bucket", false, nullptr);
  EXPECT_EQ(aws.id(), "aws-s3");
  EXPECT_EQ(aws.displayName(), "AWS S3");
  EXPECT_EQ(aws.protectionNote(), "Off this computer, encrypted before it leaves. Amazon cannot read it.");
  EXPECT_EQ(aws.signer().region(), "eu-west-1");
  EXPECT_EQ(aws.endpoint(), "https://s3.eu-west-1.amazonaws.com");
  EXPECT_FALSE(aws.storageClass());

  // The deep archive flag changes the id, name and note along with the storage class, so the two
  // AWS variants can be told apart by id.
  const auto deep = S3Destination::awsS3("eu-west-1", "AK", "SK", "my-bucket", true, nullptr);
  EXPECT_EQ(deep.id(), "aws-s3-deep-archive");
  EXPECT_EQ(deep.displayName(), "AWS S3 Glacier Deep Archive");
  EXPECT_EQ(deep.protectionNote(),
            "Off this computer, encrypted before it leaves. Cheapest long-term storage, but restoring takes up to 12 "
            "hours. Right for an archive you hope never to read.");
  EXPECT_EQ(deep.storageClass(), "DEEP_ARCHIVE");

  const auto b2 = S3Destination::backblazeB2("us-west-004", "KID", "APPKEY", "my-bucket", nullptr);
  EXPECT_EQ(b2.id(), "backblaze-b2");
  EXPECT_EQ(b2.displayName(), "Backblaze B2");
  EXPECT_EQ(b2.protectionNote(), "Off this computer, encrypted before it leaves. Backblaze cannot read it.");
  // The key id comes from the second argument; the first one, the region, is built into the host.
  EXPECT_EQ(b2.signer().accessKeyID(), "KID");
  EXPECT_EQ(b2.endpoint(), "https://s3.us-west-004.backblazeb2.com");
}

// The account id and region become part of the host name, so a character with a meaning in a URL
// would change where requests go. The slash in the first row would end the host early and turn the
// rest into a path; the # in the second would cut off the end of the host as a fragment. The
// preset has to throw while it is being built, before a request exists.
TEST(S3Destination, ValuesThatWouldReshapeTheURLAreNotConfigured) {
  struct Case {
    std::function<void()> make;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[] { S3Destination::cloudflareR2("evil.com/x", "AK", "SK", "my-bucket", nullptr); },
       "destination not configured: account id \"evil.com/x\" does not form a valid R2 endpoint"},
      {[] { S3Destination::awsS3("us-east-1.evil.com#", "AK", "SK", "my-bucket", false, nullptr); },
       "destination not configured: region \"us-east-1.evil.com#\" does not form a valid S3 endpoint"},
      {[] { S3Destination::backblazeB2("US WEST", "AK", "SK", "my-bucket", nullptr); },
       "destination not configured: region \"US WEST\" does not form a valid B2 endpoint"},
  };
  for (const auto& c : cases) {
    const BackupError error = errorOf(c.make);
    EXPECT_EQ(error.kind(), BackupError::Kind::notConfigured);
    EXPECT_EQ(std::string(error.what()), c.message);
  }
  // Three more ways to be refused: a bucket name with a parent segment, a plain-http endpoint on
  // another machine, and an endpoint that brings a path of its own. Their texts are not compared,
  // just the kind.
  for (const auto& make : std::vector<std::function<void()>>{
           [] { S3Destination::awsS3("us-east-1", "AK", "SK", "../other", false, nullptr); },
           [] {
             S3Destination("x", "X", "n", "my-bucket", "http://storage.example.com", SigV4Signer("a", "b", "c", "s3"),
                           std::nullopt, nullptr);
           },
           [] {
             S3Destination("x", "X", "n", "my-bucket", "https://h.example/path", SigV4Signer("a", "b", "c", "s3"),
                           std::nullopt, nullptr);
           }}) {
    const BackupError error = errorOf(make);
    EXPECT_EQ(error.kind(), BackupError::Kind::notConfigured) << error.what();
  }
}

TEST(S3Destination, URLsAndCompletionDocument) {
  const auto d = S3Destination::awsS3("us-east-1", "AK", "SK", "my-bucket", false, nullptr);
  // In the path the slash stays a separator while the space, + and = are escaped and ~ is left
  // alone. In a query value the slash is escaped too, as the next check shows.
  EXPECT_EQ(d.objectURL("ab/cd ef+g=h~.txt"), "https://s3.us-east-1.amazonaws.com/my-bucket/ab/cd%20ef%2Bg%3Dh~.txt");
  EXPECT_EQ(d.objectURL("k", {{"partNumber", "2"}, {"uploadId", "a/b=c"}}),
            "https://s3.us-east-1.amazonaws.com/my-bucket/k?partNumber=2&uploadId=a%2Fb%3Dc");
  // A parameter without a value keeps its equals sign, which is also the form SigV4 signs.
  EXPECT_EQ(d.objectURL("k", {{"uploads", ""}}), "https://s3.us-east-1.amazonaws.com/my-bucket/k?uploads=");
  // The parts are given as 2, 1 and must come out as 1, 2, since S3 refuses a part list that is
  // not in ascending order. An ETag is escaped for XML except for its quotes, which belong to the
  // tag.
  EXPECT_EQ(S3Destination::completeMultipartXML({{2, "\"b\""}, {1, "\"a&<x>\""}}),
            "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"a&amp;&lt;x&gt;\"</ETag></Part>"
            "<Part><PartNumber>2</PartNumber><ETag>\"b\"</ETag></Part></CompleteMultipartUpload>");
  EXPECT_EQ(S3Destination::completeMultipartXML({}), "<CompleteMultipartUpload></CompleteMultipartUpload>");
}

// A key of dot segments stays the key's own path on the wire: folded, it
// would name another key, or another bucket.
TEST(S3Destination, DotSegmentsOfAKeyAreNeverFolded) {
  // Both the abort and the removal take 204 as done, so each makes one request and the two
  // recorded targets line up with the two calls below.
  FakeS3Server server([](const auto&) { return FakeS3Server::Response{204, {}, ""}; });
  WaitLog log;
  const S3Destination d = destinationFor(server, log);
  // A segment is escaped when it is exactly one dot or two; .b and ..c are ordinary names and stay
  // as they are.
  EXPECT_EQ(d.objectURL("../a/./.b/..c", {{"uploadId", "u"}}),
            server.endpoint() + "/bucket/%2E%2E/a/%2E/.b/..c?uploadId=u");
  d.abortMultipartUpload("../../../otherbucket/key", "u", neverStopped);
  d.remove("./..", neverStopped);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Compared as the server received them, so a client that folds the path after the URL was built
  // would be caught as well.
  EXPECT_EQ(requests[0].target, "/bucket/%2E%2E/%2E%2E/%2E%2E/otherbucket/key?uploadId=u");
  EXPECT_EQ(requests[1].target, "/bucket/%2E/%2E%2E");
}

TEST(S3Destination, PutSendsOnlyItsOwnSignedFields) {
  FakeS3Server server([](const auto&) { return FakeS3Server::Response{}; });
  WaitLog log;
  const std::string body = "sealed bytes";
  destinationFor(server, log, "DEEP_ARCHIVE")
      .put("a/b c", std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()), neverStopped);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.target, "/bucket/a/b%20c");
  EXPECT_EQ(r.body, body);
  EXPECT_EQ(r.headers.at("host"), server.endpoint().substr(7));
  EXPECT_EQ(r.headers.at("content-type"), "application/octet-stream");
  EXPECT_EQ(r.headers.at("x-amz-storage-class"), "DEEP_ARCHIVE");
  // An HTTP client may add an Expect field of its own accord when there is a body; the request has
  // to go out without it.
  EXPECT_FALSE(r.headers.count("expect"));
  // SigV4 wants the signed names in lower case, sorted and joined by semicolons. The storage class
  // has to be among them, as S3 requires x-amz- fields to be signed.
  EXPECT_NE(r.headers.at("authorization")
                .find("SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class"),
            std::string::npos);
}

// One table for what each call makes of a status. Put makes up to five attempts; the presence
// check and the abort make one, even for a 5xx. A 404 counts as done for removal and abort, since
// the thing is gone either way, and as false for the presence check.
TEST(S3Destination, StatusSetsAndRetries) {
  struct Case {
    const char* name;
    std::vector<int> statuses;  // answered in turn; the last one repeats
    std::function<void(const S3Destination&)> call;
    size_t requests;
    std::optional<int> failure;  // http status thrown, none for success
  };
  const std::vector<Case> cases = {
      {"put retried through two 503s", {503, 503, 200}, [](const auto& d) { d.put("k", {}, neverStopped); }, 3,
       std::nullopt},
      {"put gives up after five 503s", {503}, [](const auto& d) { d.put("k", {}, neverStopped); }, 5, 503},
      {"429 is retried", {429, 201}, [](const auto& d) { d.put("k", {}, neverStopped); }, 2, std::nullopt},
      {"403 is not retried", {403}, [](const auto& d) { d.get("k", neverStopped); }, 1, 403},
      {"get accepts 206", {206}, [](const auto& d) { d.get("k", neverStopped); }, 1, std::nullopt},
      {"delete of an absent key", {404}, [](const auto& d) { d.remove("k", neverStopped); }, 1, std::nullopt},
      {"exists: absent, one attempt", {404}, [](const auto& d) { EXPECT_FALSE(d.exists("k", neverStopped)); }, 1,
       std::nullopt},
      {"exists: 403 thrown", {403}, [](const auto& d) { d.exists("k", neverStopped); }, 1, 403},
      {"exists: 500 not retried", {500}, [](const auto& d) { d.exists("k", neverStopped); }, 1, 500},
      {"abort of a forgotten upload", {404}, [](const auto& d) { d.abortMultipartUpload("k", "u", neverStopped); }, 1,
       std::nullopt},
      {"abort once", {503}, [](const auto& d) { d.abortMultipartUpload("k", "u", neverStopped); }, 1, 503},
  };
  for (const auto& c : cases) {
    std::atomic<size_t> n{0};
    FakeS3Server server([&](const auto&) {
      // Picks the answer by request number and stays on the last entry: with {503, 503, 200} the
      // first two requests get 503, the third and later ones 200. The counter is atomic because
      // the server answers while the test's thread is inside the call.
      const size_t i = std::min(n++, c.statuses.size() - 1);
      return FakeS3Server::Response{c.statuses[i], {}, "<Error>x</Error>"};
    });
    WaitLog log;
    const auto d = destinationFor(server, log);
    if (c.failure) {
      const BackupError error = errorOf([&] { c.call(d); });
      EXPECT_EQ(error.kind(), BackupError::Kind::http) << c.name;
      EXPECT_EQ(error.statusCode(), *c.failure) << c.name;
      // A HEAD answer has no body to quote.
      const std::string body = std::string(c.name).starts_with("exists") ? "" : "<Error>x</Error>";
      // The start of a case's name decides which text is expected, so a new case that sends a HEAD
      // has to be named with "exists" in front.
      EXPECT_EQ(std::string(error.what()), "HTTP " + std::to_string(*c.failure) + ": " + body) << c.name;
    } else {
      c.call(d);
    }
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
    // A wait follows every failed attempt but the last.
    EXPECT_EQ(log.waits->size(), c.requests - 1) << c.name;
  }
}

TEST(S3Destination, ResetMidBodyIsATransportFailureAndRetried) {
  std::atomic<int> n{0};
  FakeS3Server server([&](const auto&) {
    // The status says 200, yet the first answer is cut off inside its body. A get must not hand
    // back the shorter body: that attempt is dropped and the second one yields all 100,000 bytes.
    FakeS3Server::Response response{200, {}, std::string(100000, 'x')};
    response.resetMidBody = n++ == 0;
    return response;
  });
  WaitLog log;
  EXPECT_EQ(destinationFor(server, log).get("k", neverStopped).size(), 100000u);
  EXPECT_EQ(server.requests().size(), 2u);

  // This server breaks off each answer, so the five attempts run out and the transport error
  // reaches the caller.
  FakeS3Server broken([](const auto&) {
    FakeS3Server::Response response{200, {}, std::string(100000, 'x')};
    response.resetMidBody = true;
    return response;
  });
  const BackupError error = errorOf([&] { destinationFor(broken, log).get("k", neverStopped); });
  EXPECT_EQ(error.kind(), BackupError::Kind::transport);
  EXPECT_EQ(broken.requests().size(), 5u);
}

TEST(S3Destination, ListFollowsContinuationTokens) {
  FakeS3Server server([](const FakeS3Server::Request& r) {
    // A request without the escaped token gets page one again, so a client that dropped the token,
    // or sent t+1 as it stands, would not reach p/b. In a query a bare + is commonly read as a
    // space.
    if (r.target.find("continuation-token=t%2B1") == std::string::npos) {
      return FakeS3Server::Response{200,
                                    {},
                                    "<ListBucketResult><Contents><Key>p/a</Key><Size>3</Size>"
                                    "<LastModified>2024-01-02T03:04:05.500Z</LastModified></Contents>"
                                    "<IsTruncated>true</IsTruncated><NextContinuationToken>t+1</NextContinuationToken>"
                                    "</ListBucketResult>"};
    }
    // The last page has no IsTruncated and its object no LastModified. The first ends the listing;
    // the second gives an object without a time, not an error.
    return FakeS3Server::Response{
        200, {}, "<ListBucketResult><Contents><Key>p/b</Key><Size>4</Size></Contents></ListBucketResult>"};
  });
  WaitLog log;
  const auto objects = destinationFor(server, log).list("p/", neverStopped);
  ASSERT_EQ(objects.size(), 2u);
  // The time is read as UTC because of its Z, and the .500 is kept as half a second.
  EXPECT_EQ(objects[0], (RemoteObject{"p/a", 3, TimePoint::fromSeconds(1704164645.5)}));
  EXPECT_EQ(objects[1], (RemoteObject{"p/b", 4, std::nullopt}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/bucket?list-type=2&prefix=p%2F&max-keys=1000");
  // The second request repeats the prefix and page size; the token alone would not be the same
  // listing.
  EXPECT_EQ(requests[1].target, "/bucket?list-type=2&prefix=p%2F&max-keys=1000&continuation-token=t%2B1");
}

// The listing of open uploads is housekeeping: asked once whatever the
// answer, each page bounded, the pages bounded, and only the key's own
// uploads kept, at most maxUploadsListed.
TEST(S3Destination, TheListingOfOpenUploadsIsBoundedAndAskedOnce) {
  const auto upload = [](const std::string& key, const std::string& id) {
    return "<Upload><Key>" + key + "</Key><UploadId>" + id + "</UploadId></Upload>";
  };
  // Truncated pages, each naming a next page never named before.
  auto pagesServed = std::make_shared<std::atomic<int>>(0);
  // With a new marker on each page, a client that stops at a repeated marker would go on for ever,
  // so the page limit has to end it. A page carries one upload of k and one of k2, hence as many
  // uploads kept as pages asked for.
  const auto endless = [&, pagesServed](const FakeS3Server::Request&) {
    const std::string id = "u" + std::to_string(++*pagesServed);
    return FakeS3Server::Response{200, {},
                                  "<ListMultipartUploadsResult><IsTruncated>true</IsTruncated><NextKeyMarker>k"
                                  "</NextKeyMarker><NextUploadIdMarker>" + id + "</NextUploadIdMarker>" +
                                      upload("k", id) + upload("k2", id) + "</ListMultipartUploadsResult>"};
  };
  // 1500 uploads of at most 55 bytes make some 82 KB, far below the page bound of 2097152 bytes.
  // What cuts this answer down is therefore the limit on kept uploads and not the length.
  std::string many = "<ListMultipartUploadsResult><IsTruncated>false</IsTruncated>";
  for (int i = 0; i < 1500; ++i) many += upload("k", "u" + std::to_string(i));
  many += "</ListMultipartUploadsResult>";
  // Grown until its length alone passes the bound. Its uploads belong to another key, so a client
  // that read the whole page would return an empty list and not the expected error.
  std::string flood = "<ListMultipartUploadsResult><IsTruncated>false</IsTruncated>";
  while (flood.size() <= S3Destination::maxUploadsPageBytes) flood += upload("other", "u");
  flood += "</ListMultipartUploadsResult>";

  struct Case {
    const char* name;
    std::function<FakeS3Server::Response(const FakeS3Server::Request&)> answer;
    size_t requests;
    std::optional<size_t> listed;  // none: the store cannot list them
    std::optional<std::string> error;
  };
  // 501 and 405 say that the store has no such listing, which is an answer (no value) and not an
  // error. The 503 is thrown at the first try, although a put would retry it.
  const std::vector<Case> cases = {
      {"not implemented", [](const auto&) { return FakeS3Server::Response{501, {}, "<Error/>"}; }, 1, std::nullopt,
       std::nullopt},
      {"method not allowed", [](const auto&) { return FakeS3Server::Response{405, {}, ""}; }, 1, std::nullopt,
       std::nullopt},
      {"slow down", [](const auto&) { return FakeS3Server::Response{503, {}, "<Error/>"}; }, 1, std::nullopt,
       "HTTP 503: <Error/>"},
      {"pages without end", endless, S3Destination::maxUploadPages, S3Destination::maxUploadPages, std::nullopt},
      {"more uploads of the key than are kept", [&](const auto&) { return FakeS3Server::Response{200, {}, many}; },
       1, S3Destination::maxUploadsListed, std::nullopt},
      {"a page longer than the bound", [&](const auto&) { return FakeS3Server::Response{200, {}, flood}; }, 1,
       std::nullopt, "transport: the answer is longer than 2097152 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeS3Server server(c.answer);
    WaitLog log;
    const S3Destination d = destinationFor(server, log);
    if (c.error) {
      EXPECT_EQ(std::string(errorOf([&] { d.unfinishedUploads("k", neverStopped); }).what()), *c.error);
    } else {
      const auto listed = d.unfinishedUploads("k", neverStopped);
      // No value and an empty list are different answers: the store cannot list uploads, or it has
      // none for this key. Where a list comes back, its keys show that the uploads of k2 were left
      // out.
      ASSERT_EQ(listed.has_value(), c.listed.has_value());
      if (listed) {
        EXPECT_EQ(listed->size(), *c.listed);
        for (const auto& u : *listed) EXPECT_EQ(u.key, "k");
      }
    }
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_TRUE(log.waits->empty());
  }
}

// A multipart store in memory, with switches for its faults.
struct MultipartDouble {
  // Requests are handled off the test's thread, so the call operator holds this for its whole run;
  // tests read the fields without it, after the upload has returned. The mutex also makes the
  // double impossible to copy, which is why servers get a lambda that refers to it, and why it is
  // declared before its server: it has to live longer.
  std::mutex mutex;
  // Bodies by part number, as received; a part sent again replaces the earlier one.
  std::map<int, std::string> parts;
  // How many more part uploads are answered 200 without an ETag. Each one counts this down, and
  // its part is not stored.
  int missingETags = 0;
  bool errorInsideCompletion = false;
  // When set, an upload can still be opened, but each other request is answered 404.
  bool forgetUploads = false;
  // The body of the last completion request, kept even when the answer is an error. Empty means
  // that none reached the double.
  std::string completion;

  // Answers by method and query, and the order of the tests matters: the opening POST is taken
  // first, so that a POST further down can be treated as the completion, and a forgotten upload is
  // answered before anything is stored.
  FakeS3Server::Response operator()(const FakeS3Server::Request& r) {
    std::lock_guard lock(mutex);
    if (r.method == "POST" && r.target.ends_with("?uploads=")) {
      // The id is wrapped in spaces, while tests expect up-1, so the client has to trim it.
      return {200, {}, "<InitiateMultipartUploadResult><UploadId> up-1 </UploadId></InitiateMultipartUploadResult>"};
    }
    if (forgetUploads) return {404, {}, "<Error><Code>NoSuchUpload</Code></Error>"};
    if (r.method == "PUT") {
      // 11 is the length of partNumber=, and stoi stops at the first character that is no digit.
      // Each PUT that gets this far has to carry the parameter.
      const size_t at = r.target.find("partNumber=") + 11;
      const int number = std::stoi(r.target.substr(at));
      if (missingETags > 0) {
        --missingETags;
        return {200, {}, ""};
      }
      parts[number] = r.body;
      return {200, {{"etag", "\"tag" + std::to_string(number) + "\""}}, ""};
    }
    if (r.method == "POST") {
      completion = r.body;
      // The error comes with status 200: S3 can send the status before it knows how the completion
      // ends, so a client has to read the body to learn the outcome.
      if (errorInsideCompletion) return {200, {}, "<Error><Code>InternalError</Code></Error>"};
      return {200, {}, "<CompleteMultipartUploadResult/>"};
    }
    // 400 is a status the retry policy does not repeat, so a request the double does not know
    // fails at once.
    return {400, {}, "unexpected"};
  }
};

// Writes a file named source into dir; a second call with the same dir replaces it. Each byte
// follows from its offset in the file, not in the block: the pattern repeats after 251 bytes,
// which does not divide the 1 MiB block, so neighbouring blocks differ. The last write is cut to
// what is left, so a size of 1000 gives one write of 1000 bytes.
std::string makeFile(const test::TempDir& dir, int64_t size) {
  const std::string path = dir.file("source");
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (int64_t written = 0; written < size;) {
    const auto n = std::min<int64_t>(size - written, static_cast<int64_t>(block.size()));
    for (int64_t i = 0; i < n; ++i) block[i] = static_cast<char>((written + i) * 7 % 251);
    out.write(block.data(), n);
    written += n;
  }
  return path;
}

// A transform that leaves the part as it is, so a body on the store has the size of its slice of
// the file.
void identity(BackupDestination::Bytes&) {}

TEST(S3Destination, PutLargeSendsPartsChecksPointsAndResumes) {
  const int64_t part = S3Destination::partSize;
  test::TempDir dir;
  // 4 * part + 1 bytes make five parts, the last of a single byte, so a wrong rounding of the part
  // count would show.
  const std::string file = makeFile(dir, 4 * part + 1);
  MultipartDouble store;
  FakeS3Server server([&](const auto& r) { return store(r); });
  WaitLog log;
  const auto d = destinationFor(server, log);

  // A resume point with parts 1, 2 and 4 of five sends 3 and 5 only.
  ResumeState resume;
  resume.uploadID = "up-0";
  resume.completedParts = {{1, "\"t1\""}, {2, "\"t2\""}, {4, "\"t4\""}};
  resume.uploadedBytes = 3 * part;
  std::vector<ResumeState> checkpoints;
  std::vector<BackupProgress> reports;
  const ResumeState done = d.putLarge(
      "big", file, identity, resume, [&](const BackupProgress& p) { reports.push_back(p); },
      [&](const ResumeState& s) { checkpoints.push_back(s); }, neverStopped);
  EXPECT_EQ(store.parts.size(), 2u);
  ASSERT_TRUE(store.parts.count(3) && store.parts.count(5));
  EXPECT_EQ(store.parts[5].size(), 1u);
  EXPECT_TRUE(done.complete);
  EXPECT_EQ(done.uploadID, "up-0");
  EXPECT_EQ(done.uploadedBytes, 4 * part + 1);
  // One checkpoint for each part sent in this run, 3 and 5. Even the last is not marked complete,
  // since the completion request is still to come; the returned state is the one that says so.
  ASSERT_EQ(checkpoints.size(), 2u);
  EXPECT_FALSE(checkpoints[1].complete);
  EXPECT_EQ(reports.back().bytesSent, 4 * part + 1);
  // Progress includes the resumed parts: once part 3 is stored, 3 + 1 = 4 of 5 are done.
  EXPECT_EQ(reports.front().partsDone, 4);
  EXPECT_EQ(reports.front().partsTotal, 5);
  // The list joins two sources in order of part number: t1, t2 and t4 come from the resume state,
  // tag3 and tag5 from the store's answers. A tag lost from the resume state would leave the
  // upload impossible to complete.
  EXPECT_EQ(store.completion,
            "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"t1\"</ETag></Part>"
            "<Part><PartNumber>2</PartNumber><ETag>\"t2\"</ETag></Part>"
            "<Part><PartNumber>3</PartNumber><ETag>\"tag3\"</ETag></Part>"
            "<Part><PartNumber>4</PartNumber><ETag>\"t4\"</ETag></Part>"
            "<Part><PartNumber>5</PartNumber><ETag>\"tag5\"</ETag></Part></CompleteMultipartUpload>");
  // The text uploads= marks the request that opens an upload, and a resumed run must go on under
  // up-0 without one. Part requests carry uploadId=, which does not contain that text.
  for (const auto& r : server.requests()) EXPECT_EQ(r.target.find("uploads="), std::string::npos);
}

// A store that takes no conditional writes says so (501, or 400 with the
// code NotImplemented); the copy is then stored without the condition, or
// no backup could ever be made there. A condition that failed, or any other
// refusal, is never sent again without it.
TEST(S3Destination, AStoreThatTakesNoConditionsIsWrittenWithout) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    std::optional<int> failure;  // http status thrown, none when stored without the condition
  };
  const std::vector<Case> cases = {
      {"501", 501, "<Error><Code>NotImplemented</Code></Error>", std::nullopt},
      {"400 NotImplemented", 400, "<Error><Code>NotImplemented</Code><Message>no</Message></Error>", std::nullopt},
      {"412, a condition that failed", 412, "<Error><Code>PreconditionFailed</Code></Error>", 412},
      {"409, writes at once", 409, "<Error><Code>ConditionalRequestConflict</Code></Error>", 409},
      {"400 of another kind", 400, "<Error><Code>InvalidArgument</Code></Error>", 400},
  };
  // Tells whether a request carries a condition: If-Match when a known copy is to be replaced,
  // If-None-Match when nothing may be there yet. The double keeps field names in lower case.
  const auto conditional = [](const FakeS3Server::Request& r) {
    return r.headers.count("if-match") > 0 || r.headers.count("if-none-match") > 0;
  };
  test::TempDir dir;
  const std::string file = makeFile(dir, 1000);
  for (const Case& c : cases) {
    // No value means that nothing is expected under the key; "e1" is the ETag of the copy to be
    // replaced.
    for (const std::optional<std::string>& expected : {std::optional<std::string>(), std::optional<std::string>("\"e1\"")}) {
      SCOPED_TRACE(std::string(c.name) + (expected ? ", replacing" : ", over nothing"));
      // One put.
      {
        // Refuses conditional requests alone; a plain one gets the default answer, which a put
        // takes as success.
        FakeS3Server server([&](const FakeS3Server::Request& r) {
          return conditional(r) ? FakeS3Server::Response{c.status, {}, c.body} : FakeS3Server::Response{};
        });
        WaitLog log;
        const auto d = destinationFor(server, log);
        const std::string body = "sealed bytes";
        const auto bytes = std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size());
        if (c.failure) {
          EXPECT_EQ(errorOf([&] { d.putIf("k", bytes, expected, neverStopped); }).statusCode(), *c.failure);
        } else {
          d.putIf("k", bytes, expected, neverStopped);
        }
        const auto requests = server.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_TRUE(conditional(requests.front()));
        EXPECT_EQ(requests.front().headers.count(expected ? "if-match" : "if-none-match"), 1u);
        if (c.failure) {
          // After such a refusal a request without the condition could overwrite what another
          // writer has just stored.
          for (const auto& r : requests) EXPECT_TRUE(conditional(r));
        } else {
          // 501 is a 5xx, yet it is not repeated with the condition: the first request carries it,
          // the second and last does not.
          EXPECT_FALSE(conditional(requests.back()));
          EXPECT_EQ(requests.back().body, body);
          // What the store cannot do is not asked again and again.
          EXPECT_EQ(requests.size(), 2u);
        }
      }
      // An upload in parts, completed over what the caller looked at.
      {
        MultipartDouble store;
        // Refuses the conditional completion, the step that makes the object appear under its key.
        // The opening and the parts go to the double; a refused completion does not, so
        // store.completion stays empty in the failure rows.
        FakeS3Server server([&](const FakeS3Server::Request& r) {
          if (r.method == "POST" && r.target.find("uploadId=") != std::string::npos && conditional(r))
            return FakeS3Server::Response{c.status, {}, c.body};
          return store(r);
        });
        WaitLog log;
        const auto d = destinationFor(server, log);
        // The last callback tells what the caller expects under the key. Its outer optional is
        // filled even in the round over nothing, so that "nothing is there" is a condition as well
        // and not the lack of one.
        const auto upload = [&] {
          return d.putLarge(
              "big", file, identity, std::nullopt, [](const BackupProgress&) {}, [](const ResumeState&) {},
              neverStopped, [&] { return std::optional<BackupDestination::Expected>(BackupDestination::Expected{expected}); });
        };
        if (c.failure) {
          EXPECT_THROW(upload(), BackupError);
          EXPECT_TRUE(store.completion.empty());
        } else {
          EXPECT_TRUE(upload().complete);
          EXPECT_FALSE(store.completion.empty());
        }
      }
    }
  }
}

TEST(S3Destination, PutLargeFaults) {
  test::TempDir dir;
  const std::string file = makeFile(dir, 1000);
  WaitLog log;
  {
    // Four answers without an ETag, then one with: the part goes through.
    MultipartDouble store;
    // A part gets five attempts: four answers without a tag use up four, and the fifth succeeds.
    // Without its ETag a part cannot be named in the completion, so a 200 alone does not count as
    // stored.
    store.missingETags = 4;
    FakeS3Server server([&](const auto& r) { return store(r); });
    const auto state =
        destinationFor(server, log).putLarge("k", file, identity, std::nullopt, nullptr, nullptr, neverStopped);
    EXPECT_EQ(state.uploadID, "up-1");
    EXPECT_EQ(state.completedParts.at(1), "\"tag1\"");
  }
  {
    MultipartDouble store;
    // One more than above, so the attempts run out and the error names the part.
    store.missingETags = 5;
    FakeS3Server server([&](const auto& r) { return store(r); });
    const BackupError error = errorOf([&] {
      destinationFor(server, log).putLarge("k", file, identity, std::nullopt, nullptr, nullptr, neverStopped);
    });
    EXPECT_EQ(std::string(error.what()), "transport: part 1 accepted without an ETag");
  }
  {
    MultipartDouble store;
    store.errorInsideCompletion = true;
    FakeS3Server server([&](const auto& r) { return store(r); });
    const BackupError error = errorOf([&] {
      destinationFor(server, log).putLarge("k", file, identity, std::nullopt, nullptr, nullptr, neverStopped);
    });
    EXPECT_EQ(error.kind(), BackupError::Kind::http);
    // The error is of kind http yet keeps the 200 it came with, so a caller cannot tell a failed
    // completion by its status alone.
    EXPECT_EQ(error.statusCode(), 200);
    // Not retried: one completion request.
    size_t posts = 0;
    // Adds 1 for a POST that does not open an upload, which leaves the completion requests.
    for (const auto& r : server.requests()) posts += r.method == "POST" && !r.target.ends_with("uploads=");
    EXPECT_EQ(posts, 1u);
  }
  {
    // A resume point whose upload the server forgot: 404 after one attempt.
    MultipartDouble store;
    store.forgetUploads = true;
    FakeS3Server server([&](const auto& r) { return store(r); });
    ResumeState resume;
    // putLarge does not open a new upload in place of the lost one: the 404 goes to the caller,
    // which still holds the resume point.
    resume.uploadID = "gone";
    const BackupError error = errorOf(
        [&] { destinationFor(server, log).putLarge("k", file, identity, resume, nullptr, nullptr, neverStopped); });
    EXPECT_EQ(error.statusCode(), 404);
    EXPECT_EQ(server.requests().size(), 1u);
  }
  {
    // The file system's own error, before any request.
    MultipartDouble store;
    FakeS3Server server([&](const auto& r) { return store(r); });
    // The missing file is noticed before an upload is opened, so nothing unfinished is left behind
    // at the store.
    EXPECT_THROW(destinationFor(server, log)
                     .putLarge("k", dir.file("missing"), identity, std::nullopt, nullptr, nullptr, neverStopped),
                 std::filesystem::filesystem_error);
    EXPECT_TRUE(server.requests().empty());
  }
}

// The next part is read and transformed while this one is on its way: the
// store holds part 1's answer until part 2 has been transformed. Each part
// is transformed once, in order, and every callback runs on the calling
// thread.
TEST(S3Destination, TheNextPartIsTransformedWhileThisOneIsSent) {
  const int64_t part = S3Destination::partSize;
  test::TempDir dir;
  const std::string file = makeFile(dir, 2 * part + 10);
  MultipartDouble store;
  // Guards the list of transformed parts, which the calling thread fills while the server's
  // handler waits on it.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int64_t> transformed;  // the size of each part given, in order
  bool secondWhileFirstHeld = false;
  FakeS3Server server([&](const FakeS3Server::Request& r) {
    // Holds back part 1's answer until two parts have been transformed. Were the parts handled
    // strictly one after another, the wait would end after 5 s with false and the test would fail,
    // not hang. The match relies on there being fewer than ten parts, as partNumber=10 would match
    // too.
    if (r.method == "PUT" && r.target.find("partNumber=1") != std::string::npos) {
      std::unique_lock hold(lock);
      secondWhileFirstHeld =
          changed.wait_for(hold, std::chrono::seconds(5), [&] { return transformed.size() >= 2; });
    }
    return store(r);
  });
  WaitLog log;
  const auto caller = std::this_thread::get_id();
  std::vector<size_t> transformedAtCheckpoint;
  const ResumeState done = destinationFor(server, log).putLarge(
      "big", file,
      [&](BackupDestination::Bytes& bytes) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        // The buffer arrives with spare capacity, so a transform that adds up to
        // transformGrowthBytes can grow it in place without moving the whole part.
        EXPECT_GE(bytes.capacity(), bytes.size() + BackupDestination::transformGrowthBytes);
        {
          std::lock_guard hold(lock);
          transformed.push_back(static_cast<int64_t>(bytes.size()));
        }
        // Sent after the lock is given up, so the woken handler can take it at once.
        changed.notify_all();
        // One byte more for each part, so the stored sizes show that the transformed bytes were
        // sent: part + 1 for the first two and 11 for the last.
        bytes.push_back('!');
      },
      std::nullopt, [&](const BackupProgress&) { EXPECT_EQ(std::this_thread::get_id(), caller); },
      [&](const ResumeState& s) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        std::lock_guard hold(lock);
        // The checkpoint made when the upload is opened has no parts yet and is left out of the
        // count.
        if (!s.completedParts.empty()) transformedAtCheckpoint.push_back(transformed.size());
      },
      neverStopped);
  EXPECT_TRUE(done.complete);
  EXPECT_TRUE(secondWhileFirstHeld);
  EXPECT_EQ(transformed, (std::vector<int64_t>{part, part, 10}));
  // When part 1 is recorded two parts have been transformed, when part 2 is recorded three, and at
  // part 3 none is left to prepare. The upload thus runs one part ahead and no further, which
  // limits how many parts sit in memory.
  EXPECT_EQ(transformedAtCheckpoint, (std::vector<size_t>{2, 3, 3}));
  ASSERT_EQ(store.parts.size(), 3u);
  for (int number = 1; number <= 3; ++number) {
    const std::string& body = store.parts[number];
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.back(), '!');
    EXPECT_EQ(body.size(), static_cast<size_t>(number < 3 ? part + 1 : 11));
  }
}

// A part that cannot be transformed fails the upload only once the part
// before it, already on its way, is stored and recorded; nothing after it
// is sent and the upload is not completed.
TEST(S3Destination, APartThatCannotBeTransformedIsToldOnceThePartBeforeItIsRecorded) {
  const int64_t part = S3Destination::partSize;
  test::TempDir dir;
  const std::string file = makeFile(dir, 3 * part);
  MultipartDouble store;
  FakeS3Server server([&](const auto& r) { return store(r); });
  WaitLog log;
  int calls = 0;
  std::vector<ResumeState> checkpoints;
  const BackupError error = errorOf([&] {
    destinationFor(server, log)
        .putLarge(
            "big", file,
            [&](BackupDestination::Bytes&) {
              // The second call prepares part 2 while part 1 is on its way, so the exception
              // arises before part 1 has been recorded and has to be kept until it is.
              if (++calls == 2) throw BackupError::transport("cannot seal part 2");
            },
            std::nullopt, nullptr, [&](const ResumeState& s) { checkpoints.push_back(s); }, neverStopped);
  });
  EXPECT_EQ(std::string(error.what()), "transport: cannot seal part 2");
  ASSERT_FALSE(checkpoints.empty());
  EXPECT_EQ(checkpoints.back().completedParts.size(), 1u);
  // The last checkpoint is one to resume from: part 1 is counted with its bytes, and a later run
  // would go on with part 2.
  EXPECT_EQ(checkpoints.back().uploadedBytes, part);
  EXPECT_EQ(store.parts.size(), 1u);
  EXPECT_TRUE(store.completion.empty());
}

// A completion the store refuses, with an error status or inside a 200,
// reaches the user as the store's code and message (or its status when it
// gave no code), never as its document, and on one line; the status and
// body stay whole.
TEST(S3Destination, ARefusedCompletionSaysTheStoresCodeAndMessage) {
  test::TempDir dir;
  const std::string file = makeFile(dir, 1000);
  struct Case {
    int status;
    std::string body;
    std::string description;
  };
  // The rows cover where the text comes from: code and message of an error status, the same inside
  // a 200, and the bare status when the answer is no S3 error document. In the last row the entity
  // &#13; is first decoded to a carriage return and then escaped as \x0d; left as it is, the line
  // break in the message would start a line of its own that reads like a success.
  const std::vector<Case> cases = {
      {500,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>InternalError</Code><Message>We encountered an "
       "internal error.</Message></Error>",
       "the storage refused to complete the upload (InternalError: We encountered an internal error.); the next "
       "backup tries again"},
      {200, "<Error><Code>EntityTooSmall</Code><Message>Your proposed upload is smaller than the minimum.</Message>"
            "</Error>",
       "the storage refused to complete the upload (EntityTooSmall: Your proposed upload is smaller than the "
       "minimum.); the next backup tries again"},
      {502, "<html><body>Bad Gateway</body></html>",
       "the storage refused to complete the upload (HTTP 502); the next backup tries again"},
      // Line breaks, a carriage return and direction marks: escaped, on one line.
      {500,
       "<Error><Code>Internal\nError</Code><Message>We failed.\nOK remote=fake verification=fullReadBack&#13;"
       "\u202e\u200f</Message></Error>",
       "the storage refused to complete the upload (Internal\\x0aError: We failed.\\x0aOK remote=fake "
       "verification=fullReadBack\\x0d\\u202e\\u200f); the next backup tries again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    MultipartDouble store;
    FakeS3Server server([&](const FakeS3Server::Request& r) {
      // A POST with uploadId= is the completion. Opening the upload and sending its part go
      // through as usual, so the refusal is the one thing that fails.
      if (r.method == "POST" && r.target.find("uploadId=") != std::string::npos)
        return FakeS3Server::Response{c.status, {}, c.body};
      return store(r);
    });
    WaitLog log;
    const BackupError error = errorOf([&] {
      destinationFor(server, log).putLarge("k", file, identity, std::nullopt, nullptr, nullptr, neverStopped);
    });
    EXPECT_EQ(std::string(error.what()), c.description);
    EXPECT_EQ(error.kind(), BackupError::Kind::http);
    EXPECT_EQ(error.statusCode(), c.status);
    EXPECT_EQ(error.text(), c.body);
  }
}

TEST(S3Destination, CancellationLetsTheCurrentPartFinish) {
  const int64_t part = S3Destination::partSize;
  test::TempDir dir;
  const std::string file = makeFile(dir, 4 * part);
  MultipartDouble store;
  std::atomic<bool> cancel{false};
  FakeS3Server server([&](const FakeS3Server::Request& r) {
    // The stop is asked for as part 3 arrives at the server, while its sender waits for the
    // answer. That part still gets its answer and its checkpoint; part 4 is not sent.
    if (r.target.find("partNumber=3") != std::string::npos) cancel = true;
    return store(r);
  });
  WaitLog log;
  std::vector<ResumeState> checkpoints;
  const BackupError error = errorOf([&] {
    destinationFor(server, log)
        .putLarge(
            "k", file, identity, std::nullopt, nullptr, [&](const ResumeState& s) { checkpoints.push_back(s); },
            [&] { return cancel.load(); });
  });
  EXPECT_EQ(error.kind(), BackupError::Kind::cancelled);
  // The upload as soon as it is opened, then parts 1 to 3.
  ASSERT_EQ(checkpoints.size(), 4u);
  EXPECT_EQ(checkpoints.front().uploadID, "up-1");
  EXPECT_TRUE(checkpoints.front().completedParts.empty());
  // The part that was on its way is in the last checkpoint, so a resumed run need not send it
  // again.
  EXPECT_EQ(checkpoints.back().completedParts.size(), 3u);
  EXPECT_EQ(store.parts.size(), 3u);
}

// A stop does not wait for a single put's answer: the store has the whole
// body and holds its answer back, and the put ends as soon as the stop is
// asked for, without another attempt.
TEST(S3Destination, AStopEndsASinglePutThatWaitsForItsAnswer) {
  std::mutex lock;
  std::condition_variable changed;
  bool received = false;
  bool released = false;
  FakeS3Server server([&](const FakeS3Server::Request&) {
    std::unique_lock hold(lock);
    received = true;
    changed.notify_all();
    // Long enough that a put which waits it out fails the test.
    changed.wait_for(hold, std::chrono::seconds(20), [&] { return released; });
    return FakeS3Server::Response{};
  });
  WaitLog log;
  const std::vector<uint8_t> body(1 << 20, 0x33);
  const BackupError error = errorOf([&] {
    // The stop test turns to yes once the server has the request, which puts the stop into the
    // wait for the answer and not before the attempt.
    destinationFor(server, log).put("k", body, [&] {
      std::lock_guard hold(lock);
      return received;
    });
  });
  {
    // Lets the handler leave its wait now and not after 20 s. The lock and the condition are
    // declared before the server, so they outlive it.
    std::lock_guard hold(lock);
    released = true;
  }
  changed.notify_all();
  // A put that sat out the wait would end in success. errorOf would then return its cancelled
  // filler, which passes this check, and it is the failure it recorded that fails the test.
  EXPECT_EQ(error.kind(), BackupError::Kind::cancelled);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(log.waits->empty());
}

// A store that accepts a request and never answers it cannot hold a stop:
// whichever request it holds, the call ends cancelled while the request is
// still held, and no request starts after the stop. (Without the stop in
// the request, each attempt would wait out the 60 s idle limit; the
// watchdog fails the test long before.)
TEST(S3Destination, AStopReachesARequestTheStoreNeverAnswers) {
  test::TempDir dir;
  const std::string file = makeFile(dir, 1000);
  // abandon needs a state with an upload id, or it would send no request that could be held.
  ResumeState opened;
  opened.uploadID = "up-1";
  struct Case {
    const char* name;
    // Picks the request to leave unanswered; call has to send at least one that matches, or the
    // stop is never set.
    std::function<bool(const FakeS3Server::Request&)> held;
    std::function<void(const S3Destination&, const BackupDestination::CancelTest&)> call;
  };
  // One upload serves three rows, held at its opening, at its part or at its completion.
  const auto upload = [&](const S3Destination& d, const BackupDestination::CancelTest& stop) {
    d.putLarge("k", file, identity, std::nullopt, nullptr, nullptr, stop);
  };
  const std::vector<Case> cases = {
      {"ranged read", [](const auto& r) { return r.headers.count("range") > 0; },
       [](const auto& d, const auto& stop) { d.getRange("k", 0, 100, stop); }},
      {"whole read", [](const auto& r) { return r.method == "GET"; },
       [](const auto& d, const auto& stop) { d.get("k", stop); }},
      {"presence", [](const auto& r) { return r.method == "HEAD"; },
       [](const auto& d, const auto& stop) { d.exists("k", stop); }},
      {"abort", [](const auto& r) { return r.method == "DELETE"; },
       [&](const auto& d, const auto& stop) { d.abandon("k", opened, stop); }},
      {"opening the upload", [](const auto& r) { return r.target.ends_with("?uploads="); }, upload},
      {"part", [](const auto& r) { return r.method == "PUT"; }, upload},
      {"completion",
       [](const auto& r) { return r.method == "POST" && r.target.find("uploadId=") != std::string::npos; }, upload},
      {"listing of objects", [](const auto& r) { return r.target.find("list-type=") != std::string::npos; },
       [](const auto& d, const auto& stop) { d.list("p/", stop); }},
      {"removal", [](const auto& r) { return r.method == "DELETE"; },
       [](const auto& d, const auto& stop) { d.remove("k", stop); }},
      {"listing of open uploads", [](const auto& r) { return r.target.find("uploads=") != std::string::npos; },
       [](const auto& d, const auto& stop) { d.unfinishedUploads("k", stop); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MultipartDouble store;
    std::atomic<bool> stop{false};
    std::atomic<size_t> heldAt{0};
    std::atomic<int> n{0};
    FakeS3Server server([&](const FakeS3Server::Request& r) {
      ++n;
      // Holds the first match alone. After the stop a request gets an ordinary answer, so one sent
      // by mistake does not hang but shows up in the count below.
      if (!stop && c.held(r)) {
        // Stored before stop is set, so the call cannot end on the stop while this number is still
        // missing. In the completion row it is 3: opening, part, completion.
        heldAt = static_cast<size_t>(n.load());
        stop = true;
        FakeS3Server::Response silent;
        silent.neverAnswer = true;
        return silent;
      }
      return store(r);
    });
    WaitLog log;
    const S3Destination d = destinationFor(server, log);
    // Runs on another thread so that this one can watch the clock.
    auto call = std::async(std::launch::async, [&] {
      return errorOf([&] { c.call(d, [&] { return stop.load(); }); });
    });
    if (call.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the stop was not answered while the store held the request";
      // Lets the held request go, so that get() below need not wait out the request's own time
      // limit before the failure is reported.
      server.release();
    }
    const BackupError error = call.get();
    EXPECT_EQ(error.kind(), BackupError::Kind::cancelled) << error.what();
    // Equal to the number of the held request, so nothing followed it: no retry, no next step, and
    // no abort of an upload left open.
    EXPECT_EQ(server.requests().size(), heldAt.load());
  }
}

// Abandoning an unfinished upload aborts it on the store; a state without
// an upload id has nothing to abort.
TEST(S3Destination, AbandonAbortsTheMultipartUpload) {
  FakeS3Server server([](const FakeS3Server::Request&) { return FakeS3Server::Response{204, {}, ""}; });
  WaitLog log;
  const S3Destination d = destinationFor(server, log);
  // This state has no upload id. Together with the call below it must leave one recorded request,
  // and that one names up-1.
  d.abandon("owner/k", ResumeState{}, neverStopped);
  ResumeState state;
  state.uploadID = "up-1";
  // A recorded part makes no difference to the abort: a single DELETE ends the upload as a whole.
  state.completedParts = {{1, "\"e1\""}};
  d.abandon("owner/k", state, neverStopped);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].target, "/bucket/owner/k?uploadId=up-1");
}

// A large object is read back one part at a time: a Range request,
// whose 206 body is the part; 416 (nothing at that offset) is no bytes, and
// a store that ignores ranges still yields only the part.
TEST(S3Destination, GetRangeAsksForThePartOnly) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string expected;
  };
  // Offset 2 and length 4 ask for bytes 2 to 5, as the end of an HTTP range is inclusive: 2 + 4 -
  // 1 = 5. When the whole of abcdefgh comes back with 200, the same four bytes are cut out of it.
  // The body of the 416 is an error document and must not be taken for data.
  for (const Case& c : std::vector<Case>{
           {"partial content", 206, "cdef", "cdef"},
           {"past the end", 416, "<Error>InvalidRange</Error>", ""},
           {"range ignored", 200, "abcdefgh", "cdef"},
       }) {
    FakeS3Server server([&](const auto&) { return FakeS3Server::Response{c.status, {}, c.body}; });
    WaitLog log;
    const auto bytes = destinationFor(server, log).getRange("a/b", 2, 4, neverStopped);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.expected) << c.name;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].headers.at("range"), "bytes=2-5");
  }
}

}  // namespace
}  // namespace tessaly
