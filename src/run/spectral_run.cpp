#include "run/spectral_run.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/message_text.h"
#include "common/sample_buffer.h"
#include "common/setting_refused.h"
#include "meters/level_change.h"
#include "run/block_pipeline.h"
#include "sound_io/encoding_limits.h"
#include "spectral/spectral_recording.h"

namespace osdenoise {
namespace {

// A block in its slot of the pipeline: the values read, or silence after a
// cut-off read, or none at the end; and the cleaned values it gave.
struct SpectralBlock {
  SampleBuffer Values;
  std::int64_t Count = 0;
  bool Last = false;  // the block after the recording's last value, which ends the input
  std::vector<double> Cleaned;

  std::span<double> fValues() { return Values.span().first(static_cast<std::size_t>(Count)); }
};

// The blocks handed to the processor. A recording whose header gives no
// length ends where its data ends; one cut off before the length its header
// gives is silent from there up to that length.
class SpectralInput {
 public:
  SpectralInput(RecordingSource& source, std::int64_t blockValues)
      : source_(source), expected_(source.fExpectedValues()), blockValues_(blockValues) {}

  // Fills the block with the next values; false once the input has ended.
  bool fRead(SpectralBlock& block) {
    if (inputEnded_) return false;
    block.Count = dataEnded_ ? 0 : source_.fReadBlock(block.Values.span());
    if (block.Count == 0) {
      dataEnded_ = true;
      block.Count = std::clamp<std::int64_t>(expected_ - given_, 0, blockValues_);
      std::fill_n(block.Values.data(), block.Count, 0.0);
    }
    block.Last = block.Count == 0;
    inputEnded_ = block.Last;
    given_ += block.Count;
    return true;
  }
  // The values handed over so far, silence included.
  std::int64_t fGiven() const { return given_; }
  // The values the output will hold, where known so far.
  std::int64_t fOutputValues() const { return expected_ >= 0 ? expected_ : given_; }

 private:
  RecordingSource& source_;
  std::int64_t expected_;
  std::int64_t blockValues_;
  std::int64_t given_ = 0;
  bool dataEnded_ = false;
  bool inputEnded_ = false;
};

void fMeasure(std::vector<NoiseFloorMeter>& floors, std::span<double> values) {
  for (std::size_t c = 0; c < floors.size(); ++c) {
    floors[c].fAdd(fChannel(values, floors.size(), c), fRunOnWorkers);
  }
}

// The settings at the recording's rate, checked first.
SpectralSettings fSettingsAt(std::int32_t rate, const CleaningValues& values) {
  fCheckSpectralRate(rate);
  return fSpectralSettings(rate, fSpectralOptions(values));
}

}  // namespace

void fCheckSpectralRate(std::int64_t sampleRate) {
  const std::int64_t highest = fHighestSpectralRate();
  if (sampleRate >= 1 && sampleRate <= highest) return;
  throw SettingRefused({SettingRefused::Setting::Method, SettingRefused::Rule::FrameAtRate,
                        static_cast<double>(sampleRate), 0.0, sampleRate, 1, highest});
}

void fCheckSpectralValues(const CleaningValues& values) {
  using Refused = SettingRefused;
  if (!(values.Confidence >= 0.5)) {
    throw Refused({Refused::Setting::Confidence, Refused::Rule::AtLeast, values.Confidence, 0.5});
  }
  if (!(values.SNR > 0.0)) {
    throw Refused({Refused::Setting::SNR, Refused::Rule::Above, values.SNR, 0.0});
  }
}

// A rate the method does not take is refused before anything is made; so
// is a history beyond the machine's memory. No block need hold more frames
// than the recording has.
SpectralPasses::SpectralPasses(const CleaningValues& values, const PassContext& run)
    : settings_(fSettingsAt(run.Source.fInfo().samplerate, values)),
      length_(run.Source.fExpectedValues() >= 0 ? run.Source.fInfo().frames : -1) {
  const SF_INFO& info = run.Source.fInfo();
  const auto C = static_cast<std::int64_t>(info.channels);
  const std::int64_t blockFrames =
      std::max<std::int64_t>(1, length_ >= 0 ? std::min(run.BlockValues / C, length_)
                                             : run.BlockValues / C);
  blockValues_ = blockFrames * C;
  fCheckRoomFor(SpectralRecording::fHeldValues(settings_, C, run.Threads, length_, blockFrames) +
                    2 * kPipelineSlots * blockValues_,
                "the spectral method's history of " + fCountText(C, "channel") + " at " +
                    std::to_string(info.samplerate) + " Hz");
}

void SpectralPasses::fAnalyse(PassContext& run, SoundWriter& writer, CleaningResult& result) {
  const SF_INFO& info = run.Source.fInfo();
  if (run.Measure) {
    before_.assign(result.Channels.size(), NoiseFloorMeter(info.samplerate, length_));
    after_.assign(result.Channels.size(), NoiseFloorMeter(info.samplerate, length_));
  }
  result.SignalSamples = fCleanInBlocks(run, writer) / info.channels;
  result.NonFiniteValues = nonFinite_.Count;
  result.FirstNonFinite = nonFinite_.First;
  // Every analysis frame finds a noise level of its own, in every band.
  const std::int64_t frames = fSpectralFrames(result.SignalSamples, settings_.Hop);
  result.Settings.FrameSize = static_cast<std::int32_t>(settings_.FrameLength);
  result.Settings.FrameCount = frames;
  for (ChannelResult& channel : result.Channels) {
    channel.FramesWithLevel = frames;
    channel.FirstFrameWithLevel = frames > 0 ? 0 : -1;
  }
  for (std::size_t c = 0; c < before_.size(); ++c) {
    result.Channels[c].NoiseFloorBeforeDb = before_[c].fDecibels();
  }
}

// The quietest tenth is known only once the recording has been read, when
// the output's powers have gone by: this one pass gives the change over
// the whole channel alone.
void SpectralPasses::fWrite(PassContext&, SoundWriter&, CleaningResult& result) {
  for (std::size_t c = 0; c < after_.size(); ++c) {
    result.Channels[c].NoiseFloorAfterDb = after_[c].fDecibels();
    result.Channels[c].LevelChangeDb =
        fLevelChange({0.0, before_[c].fTotalPower()}, {0.0, after_[c].fTotalPower()}).OverallDb;
  }
}

// Reads, cleans and writes the recording in blocks; returns the values
// handed to the processor, silence included.
std::int64_t SpectralPasses::fCleanInBlocks(PassContext& run, SoundWriter& writer) {
  const SF_INFO& info = run.Source.fInfo();
  SpectralRecording recording(settings_, info.channels, run.Threads, length_);
  std::vector<SpectralBlock> slots;
  for (int slot = 0; slot < kPipelineSlots; ++slot) {
    slots.push_back({SampleBuffer(static_cast<std::size_t>(blockValues_), "a block of the recording"),
                     0,
                     false,
                     {}});
  }
  SpectralInput input(run.Source, blockValues_);
  const auto slotOf = [&](int slot) -> SpectralBlock& {
    return slots[static_cast<std::size_t>(slot)];
  };
  BlockStages stages;
  stages.Read = [&](std::int64_t, int slot) { return input.fRead(slotOf(slot)); };
  stages.Items = [](int) { return std::int64_t{1}; };
  stages.Work = [&](int slot, std::int64_t, int) {
    SpectralBlock& block = slotOf(slot);
    block.Cleaned.clear();
    if (block.Last) {
      recording.fFinish(block.Cleaned, fRunOnWorkers);
    } else {
      recording.fPush(block.fValues(), block.Cleaned, fRunOnWorkers);
    }
  };
  stages.Finish = [&](std::int64_t, int slot) {
    SpectralBlock& block = slotOf(slot);
    nonFinite_.fAdd(block.fValues());
    fMeasure(before_, block.fValues());
    if (block.Cleaned.empty()) return;
    fFitToEncoding(info.format, block.Cleaned);
    writer.fWrite(block.Cleaned, input.fOutputValues());
    fMeasure(after_, block.Cleaned);
  };
  stages.Done = [&](std::int64_t) {
    if (run.Progress) run.Progress(1, run.Source.fValuesRead(), run.Source.fExpectedValues());
  };
  fRunBlockPipeline(run.Threads, stages);
  return input.fGiven();
}

SpectralOptions fSpectralOptions(const CleaningValues& values) {
  fCheckSpectralValues(values);
  SpectralOptions options;
  options.NoiseQuantile = 2.0 * (1.0 - values.Confidence);
  options.ToneQuantile = 1.0 - values.Confidence;
  options.GainFloorDb = -5.0 * values.SNR;
  return options;
}


}  // namespace osdenoise
