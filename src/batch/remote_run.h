#pragma once

#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/console.h"
#include "batch/recording_list.h"

namespace osdenoise {

// Hands the recordings of `queue` to GNU parallel, which spreads them in
// chunks over the machines of --sshlogin and --sshloginfile with its own
// remote execution (dropping the machines it cannot reach, running the chunk
// of one lost on the way again elsewhere); each chunk is one osdenoise-batch
// there, which writes its report rows back. Fills the outcomes from those
// rows, says their messages with the names as given, and names the machines
// dropped or lost. Stops GNU parallel, and with it the far side, when a
// signal arrives. Returns false, having said why, when GNU parallel cannot
// be started.
bool fRunRemotely(const BatchCommand& command, const std::vector<ListEntry>& entries,
                  const std::vector<std::size_t>& queue, Console& console,
                  std::vector<Outcome>& outcomes);

}  // namespace osdenoise
