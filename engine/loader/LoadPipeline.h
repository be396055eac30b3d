#pragma once

// What a loader worker does with one load job: fetch a shared file, copy a
// stick file into the staging cache, merge the .DAT then the .EXT analysis,
// decode, take or build the waveform, parse the key and pack one TrackAsset.
//
// Staging and the analysis files belong to the library, which sits above the
// engine: the pipeline reaches them, and the decoders, through LoadSteps, which
// the library fills (libraryLoadSteps) and the bridge hands to the loader. A
// missing library step means "nothing to stage" and "no analysis file".

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/BeatGrid.h"
#include "engine/Waveform.h"
#include "engine/decode/DecodedAudio.h"
#include "engine/loader/LoadJob.h"

namespace zel {

// One cue of an analysis file.
struct LoadAnalysisCue {
  int32_t hotCue = -1;  // -1 for none
  bool loop = false;
  double start = 0.0;     // seconds
  double end = -1.0;      // seconds; -1 when no loop
  bool extended = false;  // from an extended list, which also carries colour and comment
};

// What one analysis file gives a load; `ok` false when it was missing,
// unreadable or damaged.
struct LoadAnalysis {
  bool ok = false;
  BeatGrid grid;
  std::vector<LoadAnalysisCue> cues;
  Waveform waveform;  // no columns when the file holds none
};

struct LoadSteps {
  // Library: removable volumes and stick staging.
  std::function<bool(const std::string& path)> isRemovable;
  // False with a sentence for the user in `error` (or none: kStagingFailed).
  // A copy gives up between chunks once `stop` is requested.
  std::function<bool(const std::string& source, std::string& local, bool& temporary,
                     std::string& error, std::stop_token stop)>
      stage;
  // Library: analysis files. `wholeFile` false reads a stick's .EXT in the
  // streamed mode that skips its waveform sections.
  std::function<std::string(const std::string& datPath)> extPath;
  std::function<LoadAnalysis(const std::string& path, bool wholeFile)> readAnalysisFile;
  std::function<LoadAnalysis(int fd, bool wholeFile)> readAnalysisDescriptor;
  // Engine: decoding. With fd >= 0 the descriptor is read and `path` only
  // labels errors.
  std::function<DecodedAudio(const std::string& path, int fd)> decode;
  std::function<Waveform(const int16_t* samples, uint64_t frames, double sampleRate,
                         double columnsPerSecond)>
      buildWaveform;
};

// The engine's own steps: the audio file loader and the waveform builder.
LoadSteps engineLoadSteps();

// Maps a track-share path to a local file: (shareSource, shareKey, path, out
// local path, out error) -> bool. The track share installs it.
using UsbShareFetchHook =
    std::function<bool(const std::string& shareSource, const std::string& shareKey,
                       const std::string& path, std::string& localPath, std::string& error)>;

// Any thread; both under the hook's own mutex.
void setUsbShareFetchHook(UsbShareFetchHook hook);
UsbShareFetchHook usbShareFetchHook();

// Merges one analysis file into the job: the grid when the job has none, the
// cues slot by slot, the waveform when none was taken yet. Analysis files
// repeat their cue lists, so a cue equal to one already held (same kind, hot
// cue and start to the millisecond) is not added again; a copy from an
// extended list takes the place of an unnamed equal cue.
void mergeAnalysis(LoadJob& job, Waveform& waveform, bool& waveformFromAnalysis,
                   const LoadAnalysis& analysis);

class LoadPipeline {
 public:
  static constexpr const char* kStagingFailed =
      "could not copy the track off the USB stick while the mixer is using that bus";
  static constexpr const char* kShareNotConnected = "USB share is not connected";
  static constexpr const char* kShareFetchFailed = "could not fetch the track from the USB share";
  static constexpr const char* kZeroFrames = "file decoded to zero frames";
  static constexpr const char* kOutOfMemory = "not enough memory to load the track";
  static constexpr const char* kNoDecoder = "no audio decoder is set up";

  // Worker thread. The steps and the job must outlive the pipeline; `stop`
  // cancels a stick copy that is under way.
  LoadPipeline(const LoadSteps& steps, LoadJob& job, std::stop_token stop = {});
  ~LoadPipeline();
  LoadPipeline(const LoadPipeline&) = delete;
  LoadPipeline& operator=(const LoadPipeline&) = delete;

  // Worker thread. Runs every step; never throws. Closes the job's descriptors
  // and deletes every temporary copy on every road.
  FinishedLoad run();

 private:
  bool fetchFromShare(std::string& path, bool required);
  bool stageIfNeeded(std::string& path, std::string& error);
  void readAnalysis(int32_t& fd, const std::string& path, bool wholeFile);
  bool fetchAndStage();
  void mergeBothAnalyses(bool removable);
  void decodeAndPack();
  void deleteTemporaries();

  const LoadSteps& steps_;
  LoadJob& job_;
  std::stop_token stop_;
  FinishedLoad finished_;
  Waveform waveform_;
  bool waveformFromAnalysis_ = false;
  std::vector<std::string> temporaries_;
};

}  // namespace zel
