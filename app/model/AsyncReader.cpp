#include "app/model/AsyncReader.h"

namespace penwold {

AsyncReader::AsyncReader(QObject* owner, std::shared_ptr<Executor> executor)
    : owner_(owner), executor_(std::move(executor)) {}

void AsyncReader::cancel() {
  ++state_->generation;
  state_->pending = false;
}

}  // namespace penwold
