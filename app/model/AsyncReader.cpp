/*
 * Abandons the read in flight by cancelling its token and advancing the generation.
 */
#include "app/model/AsyncReader.h"

namespace penwold {

AsyncReader::AsyncReader(QObject* owner, std::shared_ptr<Executor> executor)
    : owner_(owner), jobs_(std::move(executor)) {}

void AsyncReader::cancel() {
  ++generation_;
  current_.cancel();
}

}  // namespace penwold
