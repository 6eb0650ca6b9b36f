#include "run/block_pipeline.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>
#include <oneapi/tbb/task_scheduler_observer.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <exception>
#include <optional>
#include <limits>
#include <mutex>

namespace osdenoise {
namespace {

// The first failure among one step's threads.
class StepHandover {
 public:
  // Runs a stage's action on a thread of the step, keeping its failure.
  template <typename Action>
  void fRun(const Action& action) {
    try {
      action();
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!first_) first_ = std::current_exception();
    }
  }
  void fRethrow() const {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr first_;
};

int fSlot(std::int64_t block) { return static_cast<int>(block % kPipelineSlots); }

// Reading and finishing: the stages that take one block at a time.
constexpr int kSerialStages = 2;

// The signals that stop a run are the calling thread's to take: it checks
// for them between blocks and removes what the run was making. A worker
// that joins the pipeline's arena stops taking them.
class WorkersLeaveSignalsAlone : public tbb::task_scheduler_observer {
 public:
  explicit WorkersLeaveSignalsAlone(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) {
    observe(true);
  }
  ~WorkersLeaveSignalsAlone() override { observe(false); }
  void on_scheduler_entry(bool isWorker) override {
    if (!isWorker) return;
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  }
};

}  // namespace

int fUsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

int fWorkerCount(int requested) {
  const int usable = fUsableCpus();
  return requested > 0 && requested < usable ? requested : usable;
}

void fRunBlockPipeline(int threads, const BlockStages& stages) {
  tbb::task_arena arena(threads);
  const WorkersLeaveSignalsAlone observer(arena);
  arena.execute([&] {
    std::int64_t blocks = std::numeric_limits<std::int64_t>::max();  // known once a read finds none
    std::int64_t items[kPipelineSlots] = {};
    for (std::int64_t step = 0; step - 2 < blocks; ++step) {
      const std::int64_t reading = step;
      const std::int64_t working = step - 1;
      const std::int64_t finishing = step - 2;
      const bool read = reading < blocks;
      const bool finish = finishing >= 0 && finishing < blocks;
      const std::int64_t workItems = working >= 0 && working < blocks ? items[fSlot(working)] : 0;
      bool found = false;
      StepHandover handover;
      tbb::task_group serial;
      if (read) {
        serial.run([&] {
          handover.fRun([&] {
            found = stages.Read(reading, fSlot(reading));
            if (found) items[fSlot(reading)] = stages.Items(fSlot(reading));
          });
        });
      }
      if (finish) {
        serial.run([&] { handover.fRun([&] { stages.Finish(finishing, fSlot(finishing)); }); });
      }
      tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, workItems, 1),
                        [&](const tbb::blocked_range<std::int64_t>& range) {
                          handover.fRun([&] {
                            const int thread = tbb::this_task_arena::current_thread_index();
                            for (std::int64_t item = range.begin(); item < range.end(); ++item) {
                              stages.Work(fSlot(working), item, thread);
                            }
                          });
                        });
      {
        // Once the step's parallel work is done only the two serial stages
        // are left. Idle workers poll for work a good while before they
        // sleep, taking CPU time from everything else on the machine; cut
        // down to a thread for each stage, the pool sends them to sleep at
        // once. Pieces the stages run at once share those two threads.
        // Seen with oneTBB 2021.8 (Debian 12's 2021.8.0-2+deb12u1): on 10
        // minutes of 16 kHz stereo at --threads 8, `strace -f -c -e
        // trace=sched_yield osdenoise-clean` counts about 5200 calls with
        // the cut and 16000 to 18000 without. When a later oneTBB counts
        // about as few without it, the cut can go.
        std::optional<tbb::global_control> serialOnly;
        if (threads > kSerialStages) {
          serialOnly.emplace(tbb::global_control::max_allowed_parallelism, kSerialStages);
        }
        serial.wait();
      }
      handover.fRethrow();
      if (read && !found) blocks = reading;
      if (finish) stages.Done(finishing);
    }
  });
}

void fRunOnWorkers(std::int64_t count,
                   const std::function<void(std::int64_t item, int worker)>& work) {
  StepHandover handover;
  tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, count, 1),
                    [&](const tbb::blocked_range<std::int64_t>& range) {
                      handover.fRun([&] {
                        const int worker = tbb::this_task_arena::current_thread_index();
                        for (std::int64_t item = range.begin(); item < range.end(); ++item) {
                          work(item, worker);
                        }
                      });
                    });
  handover.fRethrow();
}

}  // namespace osdenoise
