#pragma once

#include <sndfile.h>

#include <memory>

#include "run/cleaning_passes.h"
#include "run/cleaning_result.h"

namespace osdenoise {

// The time-domain method's two passes, with the per-frame settings the
// values give at the recording's rate: the first finds every frame's level
// per channel, the levels are capped at their channel's mean, the second
// subtracts them and writes. Throws SettingRefused for values that give no
// defined result at that rate.
std::unique_ptr<CleaningPasses> fTimePasses(const CleaningValues& values, const SF_INFO& info);

}  // namespace osdenoise
