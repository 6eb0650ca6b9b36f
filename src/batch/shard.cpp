/*
 * Turns the text of --shard into a share index counted from 1 and a share count, or throws
 * ShardRefused with the words to show. The value picks one of three routes: slurm alone takes both
 * numbers from the array's variables, slurm/N takes only the index from them, and K/N takes
 * neither. Variables are read only through the function passed in, and each number goes through
 * the same digit check before it is converted.
 */
#include "batch/shard.h"

#include <cctype>

namespace osdenoise {
namespace {

const char* const kForm =
    ": give K/N with 1 <= K <= N, such as --shard 1/4, or --shard slurm or slurm/N";
const char* const kNotATask =
    ": not a task of a Slurm array job (SLURM_ARRAY_TASK_ID is not set); submit with sbatch "
    "--array, or give --shard K/N";

// A count of 1 to 9 digits without a leading zero, as the option takes it,
// or of digits alone (0 allowed) for a Slurm variable.
std::optional<std::int64_t> fCount(const std::string& text, bool fromSlurm) {
  // Eighteen digits always fit in 64 bits, so the length test keeps std::stoll from throwing.
  // Empty text has to stop here, as the digit loop would let it through.
  if (text.empty() || text.size() > (fromSlurm ? 18 : 9)) return std::nullopt;
  for (const char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
  }
  if (!fromSlurm && text[0] == '0') return std::nullopt;
  return std::stoll(text);
}

std::optional<std::int64_t> fSlurmValue(
    const std::function<std::optional<std::string>(const char*)>& environment, const char* name,
    const char* fallback = nullptr) {
  const std::optional<std::string> text = environment(name);
  // The fallback stands in only for a variable that is not set; one that is set to something other
  // than digits gives nothing, fallback or not.
  if (!text) return fallback ? fCount(fallback, true) : std::nullopt;
  return fCount(*text, true);
}

Shard fSlurmTask(const std::function<std::optional<std::string>(const char*)>& environment) {
  const auto id = fSlurmValue(environment, "SLURM_ARRAY_TASK_ID");
  const auto count = fSlurmValue(environment, "SLURM_ARRAY_TASK_COUNT");
  const auto first = fSlurmValue(environment, "SLURM_ARRAY_TASK_MIN");
  const auto last = fSlurmValue(environment, "SLURM_ARRAY_TASK_MAX");
  const auto step = fSlurmValue(environment, "SLURM_ARRAY_TASK_STEP", "1");
  if (!id || !count || !first || !last || !step)
    throw ShardRefused("--shard slurm" + std::string(kNotATask));
  // For --array=1-9:2, 1 + (5 - 1) * 2 = 9 holds, and id 5 becomes share (5 - 1) / 2 + 1 = 3 of 5.
  // Three tasks from 1 to 8 with step 1 are refused, as 1 + 2 is not 8.
  if (*count < 1 || *step < 1 || *first + (*count - 1) * *step != *last ||
      (*id - *first) % *step != 0 || *id < *first) {
    throw ShardRefused("--shard slurm: the array's task ids (" + std::to_string(*first) + " to " +
                       std::to_string(*last) + ", " + std::to_string(*count) +
                       " tasks) are not evenly spaced; submit with --array=0-" +
                       std::to_string(*count - 1) + ", or give --shard K/N");
  }
  return {(*id - *first) / *step + 1, *count};
}

}  // namespace

Shard fReadShard(const std::string& value,
                 const std::function<std::optional<std::string>(const char*)>& environment) {
  if (value == "slurm") return fSlurmTask(environment);
  const std::size_t slash = value.find('/');
  if (slash == std::string::npos) throw ShardRefused("--shard " + value + kForm);
  const std::string left = value.substr(0, slash);
  const std::optional<std::int64_t> count = fCount(value.substr(slash + 1), false);
  if (left == "slurm") {
    if (!count) throw ShardRefused("--shard " + value + kForm);
    const auto id = fSlurmValue(environment, "SLURM_ARRAY_TASK_ID");
    if (!id) throw ShardRefused("--shard " + value + kNotATask);
    // Ids count from 0 and shares from 1: with slurm/15, id 14 is share 15, the last, and id 15 is
    // refused.
    if (*id >= *count) {
      throw ShardRefused("--shard " + value + ": the task id " + std::to_string(*id) +
                         " is not below " + std::to_string(*count) +
                         "; number the tasks from 0 (--array=0-" + std::to_string(*count - 1) + ")");
    }
    return {*id + 1, *count};
  }
  const std::optional<std::int64_t> index = fCount(left, false);
  // Zero needs no test of its own, because fCount refuses a leading zero.
  if (!index || !count || *index > *count) throw ShardRefused("--shard " + value + kForm);
  return {*index, *count};
}

}  // namespace osdenoise
