#pragma once

#include <cstdint>
#include <vector>

#include "common/sample_buffer.h"
#include "suppression/analysis_settings.h"
#include "suppression/channel_view.h"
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
// summed in buckets of neighbouring values; a bucket in which the smallest
// possible value already exceeds the largest threshold its ranks could have
// holds no crossing and is passed over whole. Only the other buckets are
// sorted and searched rank by rank, with the same arithmetic as a full sort
// would see, so the result is the same to the bit.
class BucketSearch {
 public:
  explicit BucketSearch(std::size_t frameSize);

  // Searches from rank StartRank on. Found sets `level`; NotExact means the
  // frame's sums may round (or the threshold factor is not a positive
  // number), and the frame must be sorted in full instead.
  SearchOutcome fSearch(const ChannelView& frame, const AnalysisSettings& settings,
                        MagnitudeSorter& sorter, double& level);

 private:
  struct Layout;
  bool fMeasure(const ChannelView& frame, Layout& layout) const;
  void fCount(const ChannelView& frame, const Layout& layout);
  void fScatter(const ChannelView& frame, const Layout& layout);
  double fNextSmallest(const Layout& layout, std::size_t bucket) const;

  int bucketBits_;
  std::vector<std::uint32_t> counts_;
  std::vector<std::uint32_t> starts_;
  SampleBuffer values_;
};

}  // namespace osdenoise
