#pragma once

#include <cstdint>
#include <vector>

#include "common/sample_buffer.h"
#include "meters/channel_view.h"
#include "suppression/analysis_settings.h"
#include "suppression/magnitude_sort.h"

namespace osdenoise {

enum class SearchOutcome { Found, NotFound, NotExact };

// The crossing search of one frame without sorting all of it, for frames
// whose sums are exact.
//
// Samples decoded from integer files are whole multiples of one power of
// two, and as long as a frame's total stays below 2^53 of those steps every
// sum of its magnitudes is exact, in whatever order it is taken. The running
// sum at a rank then no longer depends on the order of the smaller values,
// only on which values they are. The frame's magnitudes are counted and
// summed in buckets of neighbouring values, so the running sum, and with it
// the estimate and the threshold, is known exactly at the last rank of every
// bucket, and within a bucket the thresholds are bounded by their values at
// the two ends. A bucket is passed over whole when no threshold of its ranks
// can reach its smallest value, or when every such threshold exceeds its
// largest value and so every upper neighbour; the last rank of a bucket is
// often decided from the bucket's bounds and those of the next. The frame's
// largest value is known exactly, so its last rank is decided from the total
// sum alone. Only the buckets left in doubt are sorted and searched rank by
// rank, with the same arithmetic as a full sort would see, so the result is
// the same to the bit.
class BucketSearch {
 public:
  explicit BucketSearch(std::size_t frameSize);

  // Searches from rank StartRank on. Found sets `level`; NotExact means the
  // frame's sums may round, or its values or the threshold factor lie where
  // the bounds could lose their precision, and the frame must be sorted in
  // full instead.
  SearchOutcome fSearch(const ChannelView& frame, const AnalysisSettings& settings,
                        MagnitudeSorter& sorter, double& level);

 private:
  struct Layout;
  enum class Verdict { Pass, Qualifies, Examine };

  bool fMeasure(const ChannelView& frame, Layout& layout) const;
  bool fCount(const ChannelView& frame, const Layout& layout);
  void fGather(const ChannelView& frame, const Layout& layout, std::size_t bucket, std::size_t rank,
               MagnitudeSorter& sorter);
  void fPrepareFactors(const AnalysisSettings& settings);
  std::size_t fNextBucket(const Layout& layout, std::size_t bucket) const;
  Verdict fJudge(const Layout& layout, const AnalysisSettings& settings, std::size_t bucket,
                 std::size_t next, std::size_t rank, std::size_t first, double below, double sum,
                 double& level) const;
  bool fExamine(const ChannelView& frame, const Layout& layout, const AnalysisSettings& settings,
                std::size_t bucket, std::size_t next, std::size_t rank, std::size_t first,
                double below, MagnitudeSorter& sorter, double& level);

  int bucketBits_;
  std::vector<std::uint32_t> counts_;
  std::vector<double> sums_;
  // The sorted values of buckets windowFirst_ to windowEnd_ − 1, the first
  // of them at rank windowRank_: the buckets whose ranks are searched one
  // by one, with those just above them.
  SampleBuffer window_;
  std::size_t windowFirst_ = 0;
  std::size_t windowEnd_ = 0;
  std::size_t windowRank_ = 0;
  std::size_t windowLimit_ = 0;
  // factors_[n] = ThresholdFactor / (n · ChiMean): the threshold at rank
  // n − 1 is the running sum times this, to within a few roundings.
  std::vector<double> factors_;
  double factorsFor_[2] = {0.0, 0.0};
};

}  // namespace osdenoise
