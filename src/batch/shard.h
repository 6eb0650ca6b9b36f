#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace osdenoise {

// A --shard value that names no share of the list; the text says why and
// what to give.
class ShardRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Share K of N: the entries K, K+N, K+2N, ... of the list (counting from 1).
struct Shard {
  std::int64_t Index = 1;
  std::int64_t Count = 1;
  bool fTakes(std::int64_t position) const { return position % Count == Index - 1; }
};

// Reads --shard K/N, slurm or slurm/N; `environment` gives a variable's
// value (none where it is not set). In a Slurm array the tasks' ids run
// from the lowest to the highest in steps of one size (--array=0-14,
// 1-99:2), so a task's place among them is its K; ids given as a list
// (--array=1,3,8) have no such place. A task submitted again on its own
// (--array=7) is an array of one task, so there the count is given, and K
// is the id counted from 0. Throws ShardRefused.
Shard fReadShard(const std::string& value,
                 const std::function<std::optional<std::string>(const char*)>& environment);

}  // namespace osdenoise
