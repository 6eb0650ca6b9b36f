#pragma once

#include <oneapi/tbb/global_control.h>

#include <cstdint>
#include <functional>

namespace osdenoise {

// The CPUs this process may run on (its affinity mask), at least one.
int fUsableCpus();

// The threads a run uses when `requested` are asked for (0 for the default):
// one for every usable CPU at the most, since more could not run at once and
// each holds buffers of its own.
int fWorkerCount(int requested);

// While it exists, pipelines share one pool of worker threads, which ends
// with it: no thread outlives the run.
class WorkerThreads {
 public:
  WorkerThreads() : handle_(tbb::attach{}) {}
  ~WorkerThreads() { tbb::finalize(handle_, std::nothrow); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

 private:
  tbb::task_scheduler_handle handle_;
};

// The three stages that carry each block of a recording, and what runs after
// each block. A block lives in one of kPipelineSlots slots while it passes
// through the stages; block b always uses slot b % kPipelineSlots.
inline constexpr int kPipelineSlots = 3;
struct BlockStages {
  // Fills the slot with block `block`, in block order, one block at a time.
  // Returns false when the recording has no such block: the end.
  std::function<bool(std::int64_t block, int slot)> Read;
  // The independent pieces of work in the slot's block.
  std::function<std::int64_t(int slot)> Items;
  // Does one piece, on any thread; `thread` is the worker's number, below
  // the thread count.
  std::function<void(int slot, std::int64_t item, int thread)> Work;
  // Takes the worked block from the slot, in block order, one at a time.
  std::function<void(std::int64_t block, int slot)> Finish;
  // Runs on the calling thread after each block is finished; it may throw to
  // stop the run, which then ends with every thread idle again.
  std::function<void(std::int64_t block)> Done;
};

// Runs every block through the stages on `threads` threads. In step s block
// s is read, block s − 1 worked on and block s − 2 finished, all at once:
// the serial reading and finishing of neighbouring blocks overlap with the
// parallel work. The first failure of any stage is thrown again here once
// the step has ended.
void fRunBlockPipeline(int threads, const BlockStages& stages);

// The ItemRunner over the pipeline's threads, for the stages to share their
// work out: called from within a stage, it runs the items on the threads of
// the pipeline that runs the stage; `worker` is as `thread` is for Work.
void fRunOnWorkers(std::int64_t count,
                   const std::function<void(std::int64_t item, int worker)>& work);

}  // namespace osdenoise
