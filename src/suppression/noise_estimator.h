#pragma once

#include <span>

#include "suppression/analysis_settings.h"
#include "suppression/bucket_search.h"
#include "suppression/channel_view.h"
#include "suppression/magnitude_sort.h"

namespace osdenoise {

// The working arrays of the first pass, obtained once for frames of
// `frameSize` samples and reused for every frame.
struct FrameSearcher {
  explicit FrameSearcher(std::size_t frameSize) : Sorter(frameSize), Buckets(frameSize) {}

  MagnitudeSorter Sorter;
  BucketSearch Buckets;
  // Frames in a row whose sums were found inexact. Recordings of floating-
  // point samples are inexact throughout; after a run of such frames the
  // bucket search is only tried now and then, since either way of searching
  // gives the same level and the failed check costs a read of the frame.
  int InexactRun = 0;
};

// The first pass. For every frame, in order: sort the magnitudes of its
// samples, form for each count j + 1 of smallest values the scale estimate
// (their sum) / ((j + 1) · ChiMean), and from StartRank on take the first
// rank j at which the threshold estimate · ThresholdFactor lies between the
// j-th value and the next larger one (1e300 above the largest). That
// estimate is the frame's level; a frame without such a rank takes the level
// of the frame before it, the first frame 0.
//
// Frames whose sums are exact are searched by buckets without a full sort;
// the others are sorted in full. `Samples` may hold the signal or its
// magnitudes: only magnitudes are used, and nothing is written to them.
void fEstimateNoiseLevels(const ChannelView& Samples, const AnalysisSettings& settings,
                          FrameSearcher& searcher, std::span<double> NoiseLevels);

}  // namespace osdenoise
