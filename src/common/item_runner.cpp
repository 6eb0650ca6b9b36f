/*
 * Serial form of the runner: an exception leaves the loop, so later items never start.
 */
#include "common/item_runner.h"

namespace osdenoise {

void fRunItemsInOrder(std::int64_t count,
                      const std::function<void(std::int64_t item, int worker)>& work) {
  for (std::int64_t item = 0; item < count; ++item) work(item, 0);
}

}  // namespace osdenoise
