#pragma once

#include <cstdint>
#include <functional>

namespace osdenoise {

// Runs work(item, worker) for every item below `count`, in any order and on
// any threads, and returns once all have ended, with what they wrote visible
// to the caller; the first failure of any item is thrown again. `worker`
// numbers the thread that runs the item, below the count of workers the
// caller was promised, and no two items run at once under one number. The
// methods and meters take one to share their work out without knowing of
// threads; the driver hands them one over its workers.
using ItemRunner =
    std::function<void(std::int64_t count, const std::function<void(std::int64_t item, int worker)>& work)>;

// Runs the items one after another on the calling thread, as worker 0.
void fRunItemsInOrder(std::int64_t count,
                      const std::function<void(std::int64_t item, int worker)>& work);

}  // namespace osdenoise
