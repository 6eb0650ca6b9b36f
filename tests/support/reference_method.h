#pragma once

#include <vector>

#include "suppression/analysis_settings.h"

namespace osdenoise::testing {

// The method written out plainly, step by step, with no shortcut: every frame
// copied and sorted with qsort, every running estimate formed, the search run
// from the start rank. The tool's own passes must give the same bits.
std::vector<double> fReferenceNoiseLevels(const std::vector<double>& magnitudes,
                                          const AnalysisSettings& settings);

// The whole cleaning of one channel: levels, cap at their mean, subtraction.
std::vector<double> fReferenceClean(const std::vector<double>& signal,
                                    const AnalysisSettings& settings, double alpha, double beta);

}  // namespace osdenoise::testing
