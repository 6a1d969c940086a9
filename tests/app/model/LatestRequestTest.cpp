#include "app/model/LatestRequest.h"

#include <gtest/gtest.h>

namespace penwold {
namespace {

// Owner A's list arrives after the user switched to owner B: only B's
// ticket is still the latest, whichever answer comes first.
TEST(LatestRequestTest, OnlyTheNewestTicketIsTheLatest) {
  LatestRequest requests;
  const LatestRequest::Ticket first = requests.next();
  EXPECT_TRUE(requests.isLatest(first));
  const LatestRequest::Ticket second = requests.next();
  EXPECT_FALSE(requests.isLatest(first));
  EXPECT_TRUE(requests.isLatest(second));
}

TEST(LatestRequestTest, DropAllLeavesNoTicketTheLatest) {
  LatestRequest requests;
  const LatestRequest::Ticket ticket = requests.next();
  requests.dropAll();
  EXPECT_FALSE(requests.isLatest(ticket));
  EXPECT_TRUE(requests.isLatest(requests.next()));
}

}  // namespace
}  // namespace penwold
