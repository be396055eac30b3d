/*
 * Turns one load job into a finished load on a worker thread. run drives two stages: fetchAndStage
 * makes the files local and merges the analysis data into the job, then decodeAndPack decodes the
 * audio and moves the job's grid and cues into a new asset. Both stages report failure by writing
 * result.error, which run checks at the end to decide whether the asset survives. Failures of
 * analysis files are tolerated, while a failure to get the audio ends the load. A pipeline serves
 * one run, because its result is moved out and the job is consumed.
 */
#include "engine/loader/LoadPipeline.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "engine/Log.h"
#include "engine/MusicKey.h"
#include "engine/WaveformBuilder.h"
#include "engine/decode/AudioFileLoader.h"
#include "engine/source/Int16Source.h"

namespace zel {
namespace {

constexpr int kHotCueSlots = 8;
constexpr long long kSameCueMilliseconds = 1;

std::mutex shareHookMutex;
UsbShareFetchHook shareHook;  // guarded by shareHookMutex

TrackCue cueFromAnalysis(const LoadAnalysisCue& cue) {
  TrackCue made;
  // The loop flag is tested first, so a loop stored in a hot cue slot becomes kLoopCue and still
  // carries its slot number.
  made.kind = cue.loop ? kLoopCue : (cue.hotCue >= 0 ? kHotCue : kMemoryCue);
  made.hotCue = cue.hotCue;
  made.start = cue.start;
  made.end = cue.end;
  return made;
}

// Times are rounded to whole milliseconds before they are compared, so 1.0004 s and 1.0014 s (1000
// and 1001) match, while 1.0004 s and 1.0016 s (1000 and 1002) do not. The end is not compared.
bool sameCue(const TrackCue& a, const TrackCue& b) {
  const auto milliseconds = [](double seconds) { return std::llround(seconds * 1000.0); };
  return a.kind == b.kind && a.hotCue == b.hotCue &&
         std::abs(milliseconds(a.start) - milliseconds(b.start)) <= kSameCueMilliseconds;
}

// True when `cues` already holds the cue; an extended copy then replaces an
// unnamed one (a library cue keeps its name).
bool mergeDuplicate(std::vector<TrackCue>& cues, const LoadAnalysisCue& cue) {
  const TrackCue made = cueFromAnalysis(cue);
  const auto held = std::find_if(cues.begin(), cues.end(), [&made](const TrackCue& existing) {
    return sameCue(existing, made);
  });
  if (held == cues.end()) return false;
  if (cue.extended && held->name.empty()) *held = made;
  return true;
}

void mergeCues(std::vector<TrackCue>& cues, const std::vector<LoadAnalysisCue>& analysisCues) {
  std::array<bool, kHotCueSlots> taken{};
  for (const TrackCue& cue : cues) {
    // The range check keeps the index inside the array: -1 means no slot, and library cues may
    // carry other numbers.
    if (cue.hotCue >= 0 && cue.hotCue < kHotCueSlots) taken[static_cast<size_t>(cue.hotCue)] = true;
  }
  for (const LoadAnalysisCue& cue : analysisCues) {
    // Duplicates go first; otherwise a repeated memory cue would be appended a second time.
    if (mergeDuplicate(cues, cue)) continue;
    if (cue.hotCue < 0 && !cue.loop) {
      cues.push_back(cueFromAnalysis(cue));
      continue;
    }
    if (cue.hotCue < 0 || cue.hotCue >= kHotCueSlots)
      continue;  // a loop without a slot, or no slot
    const size_t slot = static_cast<size_t>(cue.hotCue);
    if (!taken[slot]) {
      cues.push_back(cueFromAnalysis(cue));
      taken[slot] = true;
      continue;
    }
    // A different cue in a taken slot wins over the held one: with slot 2 at 10.0 s and an
    // analysis cue for slot 2 at 12.5 s, the entry is overwritten in place and slot 2 ends up at
    // 12.5 s.
    for (TrackCue& existing : cues) {
      if (existing.hotCue == cue.hotCue) {
        existing = cueFromAnalysis(cue);
        break;
      }
    }
  }
}

// Cues from an analysis file or the library that lie past the decoded track's
// end (a crafted or stale file): a cue starting there is dropped, a loop
// ending there keeps its start as a plain cue. Says what went, or nothing.
std::string dropCuesPastTheEnd(std::vector<TrackCue>& cues, double seconds) {
  const auto past = std::remove_if(cues.begin(), cues.end(),
                                   [seconds](const TrackCue& cue) { return cue.start >= seconds; });
  // Counted before the erase, which shortens the vector and invalidates `past`.
  const auto dropped = static_cast<long>(cues.end() - past);
  cues.erase(past, cues.end());
  long cut = 0;
  for (TrackCue& cue : cues) {
    if (cue.kind != kLoopCue || cue.end <= seconds) continue;
    cue.kind = cue.hotCue >= 0 ? kHotCue : kMemoryCue;
    // The end goes back to -1, the value for a cue that is no loop. The slot number stays, so a
    // loop in a hot cue slot becomes a hot cue.
    cue.end = -1.0;
    ++cut;
  }
  if (dropped == 0 && cut == 0) return {};
  char sentence[160];
  std::snprintf(sentence, sizeof sentence,
                "cues past the track's end at %.3f s: %ld dropped, %ld loops kept as cues", seconds,
                dropped, cut);
  return sentence;
}

void setKey(TrackAsset& asset, const std::string& keyText) {
  const uint16_t key = MusicKey::parse(keyText.c_str());
  const int root = MusicKey::root(key);
  // Roots 0 to 11 are the twelve semitones; anything above means no usable key and is stored as
  // -1, with the minor flag false.
  asset.keyIndex = root > 11 ? -1 : static_cast<int8_t>(root);
  asset.keyMinor = root <= 11 && MusicKey::isMinor(key);
}

}  // namespace

LoadSteps engineLoadSteps() {
  LoadSteps steps;
  steps.decode = [](const std::string& path, int fd) {
    return fd >= 0 ? decodeAudioDescriptor(fd, path) : decodeAudioFile(path);
  };
  steps.buildWaveform = buildThreeBandWaveform;
  return steps;
}

void setUsbShareFetchHook(UsbShareFetchHook hook) {
  std::lock_guard lock(shareHookMutex);
  shareHook = std::move(hook);
}

UsbShareFetchHook usbShareFetchHook() {
  std::lock_guard lock(shareHookMutex);
  // Returns a copy, so the caller runs a slow fetch without holding the mutex and a hook replaced
  // meanwhile stays alive until that call ends.
  return shareHook;
}

void mergeAnalysis(LoadJob& job, Waveform& waveform, bool& waveformFromAnalysis,
                   const LoadAnalysis& analysis) {
  if (!analysis.ok) return;
  // The first grid wins: one already in the job, or from an earlier analysis file, is not
  // replaced.
  if (job.grid.empty()) job.grid = analysis.grid;
  mergeCues(job.cues, analysis.cues);
  if (waveform.columns.empty() && !analysis.waveform.columns.empty()) {
    waveform.columns = analysis.waveform.columns;
    waveform.columnsPerSecond = analysis.waveform.columnsPerSecond;
    waveformFromAnalysis = true;
  }
}

LoadPipeline::LoadPipeline(const LoadSteps& steps, LoadJob& job, std::stop_token stop)
    : steps_(steps), job_(job), stop_(std::move(stop)) {}

LoadPipeline::~LoadPipeline() {
  deleteTemporaries();
}

FinishedLoad LoadPipeline::run() {
  finished_.result.deck = job_.deck;
  finished_.result.trackId = job_.trackId;
  finished_.generation = job_.generation;
  try {
    if (fetchAndStage()) decodeAndPack();
  } catch (const std::bad_alloc&) {
    finished_.result.error = kOutOfMemory;
  } catch (const std::exception& error) {
    finished_.result.error = error.what();
  }
  // Any error text makes the load a failure, even if an exception came after result.ok was set.
  if (!finished_.result.error.empty()) {
    finished_.result.ok = false;
    finished_.asset.reset();
  }
  job_.closeDescriptors();
  deleteTemporaries();
  return std::move(finished_);
}

// Share fetch, staging of the audio and analysis files, and both merges.
bool LoadPipeline::fetchAndStage() {
  // Derived before the share fetch and staging, so that the extended file goes through both like
  // the others.
  if (job_.anlzExtPath.empty() && !job_.anlzPath.empty() && steps_.extPath) {
    job_.anlzExtPath = steps_.extPath(job_.anlzPath);
  }
  if (!job_.shareSource.empty()) {
    if (!fetchFromShare(job_.path, true)) return false;
    fetchFromShare(job_.anlzPath, false);
    fetchFromShare(job_.anlzExtPath, false);
  }
  // Taken after the share fetch but before staging, so the result names the track's own file and
  // not a temporary copy that is deleted later.
  finished_.result.path = job_.path;
  bool removable = false;
  // An open track descriptor needs no local copy, and `removable` then stays false.
  if (job_.trackFd < 0) {
    removable = steps_.isRemovable && steps_.isRemovable(job_.path);
    std::string error;
    if (!stageIfNeeded(job_.path, error)) {
      finished_.result.error = error.empty() ? std::string(kStagingFailed) : error;
      return false;
    }
  }
  std::string ignored;  // the load goes on without an analysis file
  stageIfNeeded(job_.anlzPath, ignored);
  if (removable) {
    // On a removable volume the extended file is not copied. Closing its descriptor sets it to -1,
    // which makes readAnalysis open it by path in the streamed mode.
    LoadJob::closeDescriptor(job_.anlzExtFd);
  } else {
    stageIfNeeded(job_.anlzExtPath, ignored);
  }
  mergeBothAnalyses(removable);
  return true;
}

bool LoadPipeline::fetchFromShare(std::string& path, bool required) {
  if (path.empty()) return true;
  const UsbShareFetchHook hook = usbShareFetchHook();
  if (!hook) {
    if (required) finished_.result.error = kShareNotConnected;
    return !required;
  }
  std::string local;
  std::string error;
  if (hook(job_.shareSource, job_.shareKey, path, local, error) && !local.empty()) {
    path = std::move(local);
    return true;
  }
  // An empty path makes staging and readAnalysis skip the file, so a failed optional fetch needs
  // no further handling.
  path.clear();
  if (required) finished_.result.error = error.empty() ? std::string(kShareFetchFailed) : error;
  return !required;
}

bool LoadPipeline::stageIfNeeded(std::string& path, std::string& error) {
  if (path.empty() || !steps_.stage) return true;
  std::string local;
  bool temporary = false;
  if (!steps_.stage(path, local, temporary, error, stop_)) {
    path.clear();
    return false;
  }
  path = std::move(local);
  // Only copies marked temporary are remembered; deleteTemporaries unlinks everything in this
  // list, so a user's original must not get in.
  if (temporary) temporaries_.push_back(path);
  return true;
}

void LoadPipeline::readAnalysis(int32_t& fd, const std::string& path, bool wholeFile) {
  LoadAnalysis analysis;
  if (fd >= 0 && steps_.readAnalysisDescriptor) {
    analysis = steps_.readAnalysisDescriptor(fd, wholeFile);
  } else if (fd < 0 && !path.empty() && steps_.readAnalysisFile) {
    analysis = steps_.readAnalysisFile(path, wholeFile);
  }
  mergeAnalysis(job_, waveform_, waveformFromAnalysis_, analysis);
  LoadJob::closeDescriptor(fd);
}

void LoadPipeline::mergeBothAnalyses(bool removable) {
  // The order decides conflicts: the first file's grid and waveform columns stay, whereas a hot
  // cue slot goes to the later file.
  readAnalysis(job_.anlzFd, job_.anlzPath, true);
  readAnalysis(job_.anlzExtFd, job_.anlzExtPath, !removable);
}

void LoadPipeline::decodeAndPack() {
  DecodedAudio audio =
      steps_.decode ? steps_.decode(job_.path, job_.trackFd) : DecodedAudio::failure(kNoDecoder);
  // Descriptor and temporary copies are given up as soon as the audio is in memory. run repeats
  // both calls for the early exits, which is harmless once the descriptor is -1 and the list
  // empty.
  LoadJob::closeDescriptor(job_.trackFd);
  deleteTemporaries();
  TrackLoadResult& result = finished_.result;
  if (!audio.ok) {
    result.error = audio.error.empty() ? std::string(kNoDecoder) : audio.error;
    return;
  }
  // Two samples make a frame, and the smaller count wins: 1000 reported frames with 1800 samples
  // give 900, so the waveform builder does not read past the buffer.
  const int64_t frames =
      std::min<int64_t>(audio.frames, static_cast<int64_t>(audio.samples.size() / 2));
  if (frames <= 0) {
    result.error = kZeroFrames;
    return;
  }
  if (!waveformFromAnalysis_ && steps_.buildWaveform) {
    waveform_ = steps_.buildWaveform(audio.samples.data(), static_cast<uint64_t>(frames),
                                     audio.sampleRate, Waveform::kDefaultColumnsPerSecond);
  }
  auto asset = std::make_unique<TrackAsset>();
  asset->trackId = job_.trackId;
  asset->path = result.path;
  asset->grid = std::move(job_.grid);
  asset->grid.expand();  // the deck's lookups run on the audio thread
  asset->cues = std::move(job_.cues);
  // 441000 frames at 44100 Hz last 10 s, so a cue at 10.0 s goes and one at 9.9 s stays.
  const std::string dropped =
      dropCuesPastTheEnd(asset->cues, static_cast<double>(frames) / audio.sampleRate);
  if (!dropped.empty()) logInfo("Track loader: %s: %s", result.path.c_str(), dropped.c_str());
  setKey(*asset, job_.keyText);
  // Must be measured before the next statement moves the samples away.
  finished_.assetBytes = static_cast<uint64_t>(audio.samples.size()) * sizeof(int16_t);
  asset->source = std::make_unique<Int16Source>(std::move(audio.samples), audio.sampleRate);
  result.ok = true;
  result.frames = frames;
  result.sampleRate = audio.sampleRate;
  result.hasBeatgrid = !asset->grid.empty();
  result.hasWaveform = !waveform_.columns.empty();
  result.waveformFromAnalysis = waveformFromAnalysis_;
  finished_.waveform = std::make_shared<const Waveform>(std::move(waveform_));
  finished_.asset = std::move(asset);
}

void LoadPipeline::deleteTemporaries() {
  for (const std::string& path : temporaries_) unlink(path.c_str());
  temporaries_.clear();
}

}  // namespace zel
