#pragma once

#include <sndfile.h>

#include <filesystem>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace osdenoise::testing {

// A folder of its own for one test, removed with everything in it afterwards.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A FIFO made at `path` that hands `bytes` to its reader and then ends, from
// a thread of its own, as a program writing to a pipe would.
class FifoFeed {
 public:
  FifoFeed(const std::filesystem::path& path, std::string bytes);
  // Waits for the writer, letting it go where no reader came or the reader
  // left early.
  ~FifoFeed();
  FifoFeed(const FifoFeed&) = delete;
  FifoFeed& operator=(const FifoFeed&) = delete;

 private:
  std::filesystem::path path_;
  std::string bytes_;
  std::atomic<bool> opened_{false};
  std::thread writer_;
};

struct Recording {
  SF_INFO Info{};
  std::vector<double> Values;  // interleaved, at the library's default scale
};

// Writes the values (interleaved) through libsndfile, after whatever
// `annotate` hands the open file; fails the test on error.
void fWriteRecording(const std::filesystem::path& path, int format, int rate, int channels,
                     const std::vector<double>& values,
                     const std::function<void(SNDFILE*)>& annotate = {});
Recording fReadRecording(const std::filesystem::path& path);

// Whether the folder's file system holds files without a name (O_TMPFILE).
bool fHoldsNamelessFiles(const std::filesystem::path& folder);

// The names in a folder, sorted.
std::vector<std::string> fFolderContents(const std::filesystem::path& folder);

void fWriteText(const std::filesystem::path& path, const std::string& text);
std::string fReadText(const std::filesystem::path& path);

// A "param" whose one section names the recording and the five values.
std::string fParamText(const std::string& input, int window, double confidence, double snr,
                       double alpha, double beta);

// Interleaves channels of equal length, and takes one channel back out.
std::vector<double> fInterleave(const std::vector<std::vector<double>>& channels);
std::vector<double> fChannelOf(const std::vector<double>& values, int channels, int channel);

// Deterministic noisy values: Gaussian noise of the given deviation over a
// pulsing tone, so that frames differ in level.
std::vector<double> fNoisySignal(std::size_t count, double deviation, unsigned seed);

// The powers of one channel's whole frames of `frame` samples: each one's
// sum of squares, in order, over its count.
std::vector<double> fFramePowers(const std::vector<double>& values, std::size_t frame);

}  // namespace osdenoise::testing
