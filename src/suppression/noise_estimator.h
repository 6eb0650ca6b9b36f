#pragma once

#include <span>

#include "meters/channel_view.h"
#include "suppression/analysis_settings.h"
#include "suppression/bucket_search.h"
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

// The search of one frame: sorts the magnitudes of its samples, forms for
// each count j + 1 of smallest values the scale estimate (their sum) /
// ((j + 1) · ChiMean), and from StartRank on takes the first rank j at which
// the threshold estimate · ThresholdFactor lies between the j-th value and
// the next larger one (1e300 above the largest). Sets `level` to that
// estimate and returns true, or returns false when no rank qualifies.
// Frames whose sums are exact are searched by buckets without a full sort;
// the others are sorted in full. Only magnitudes are used, and nothing is
// written to the frame.
bool fSearchFrame(const ChannelView& frame, const AnalysisSettings& settings,
                  FrameSearcher& searcher, double& level);

// The first pass over one channel held whole: every frame, in order, is
// searched, and its level kept as ChannelLevels keeps it (a frame without a
// qualifying rank takes the level of the frame before it, the first frame
// 0). `Samples` may hold the signal or its magnitudes.
void fEstimateNoiseLevels(const ChannelView& Samples, const AnalysisSettings& settings,
                          FrameSearcher& searcher, std::span<double> NoiseLevels);

}  // namespace osdenoise
