/*
 * Runs load jobs through the pipeline on fake steps and checks what comes out: the asset with its
 * cues, grid and key, the waveform, the error text, and whether copies and descriptors are gone.
 * The fake staging and reading steps log their calls, so tests can check order as well as results.
 * A staged copy holds its source path as text, which leads the reader back to the analysis
 * registered under that path. One test uses the engine's real steps on a generated WAV. The merge
 * tests call mergeAnalysis directly and carry one job, waveform and flag from call to call,
 * because each merge depends on what the earlier ones left.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "engine/loader/LoadFakes.h"
#include "engine/loader/LoadPipeline.h"
#include "support/TestFolders.h"
#include "support/TestMedia.h"

namespace zel {
namespace {

using test::FakeDecoder;
using test::TempDir;

// An end of -1.0 marks a cue that is a point, not a range.
LoadAnalysisCue hot(int slot, double start) {
  return {slot, false, start, -1.0};
}
// Slot -1 means the cue belongs to no hot cue slot.
LoadAnalysisCue memory(double start) {
  return {-1, false, start, -1.0};
}
LoadAnalysisCue loop(int slot, double start, double end) {
  return {slot, true, start, end};
}

// The grid stays empty unless a tempo is given. Otherwise it gets two beats, one beat length
// apart: 120 BPM gives 0.1 s and 0.6 s.
LoadAnalysis analysisWith(std::vector<LoadAnalysisCue> cues, size_t columns = 0, double bpm = 0.0) {
  LoadAnalysis analysis;
  analysis.ok = true;
  analysis.cues = std::move(cues);
  analysis.waveform.columns.resize(columns);
  if (bpm > 0.0) analysis.grid.beats = {{0.1, bpm, 1}, {0.1 + 60.0 / bpm, bpm, 2}};
  return analysis;
}

// A stick under `stick/`: staging copies into temporary files that the test
// can watch; analysis files are looked up by path in a table.
class LoadPipelineTest : public testing::Test {
 protected:
  // The step closures hold pointers to this fixture and its decoder, so the steps must not be used
  // after the fixture is gone.
  LoadPipelineTest() {
    steps_ = decoder_.steps();
    steps_.isRemovable = [](const std::string& path) { return path.rfind("stick/", 0) == 0; };
    steps_.stage = [this](const std::string& source, std::string& local, bool& temporary,
                          std::string& error, std::stop_token) {
      // Logged before any failure, so failed attempts count too. The log's size also numbers the
      // copies: the first staged file becomes copy1, the second copy2.
      staged_.push_back(source);
      temporary = source.rfind("stick/", 0) == 0;
      // Fails without setting an error, so the pipeline has to supply its own text; the "pulled"
      // case below brings one that must come through unchanged.
      if (source.find("unstageable") != std::string::npos) return false;
      if (source.find("pulled") != std::string::npos) {
        error = "the stick went";
        return false;
      }
      local = temporary ? (dir_ / ("copy" + std::to_string(staged_.size()))).string() : source;
      if (temporary) std::ofstream(local) << source;  // the reader looks the copy up by it
      return true;
    };
    // Swaps the last four characters, so "a/ANLZ.DAT" gives "a/ANLZ.EXT"; a path of four
    // characters or fewer gives an empty string.
    steps_.extPath = [](const std::string& dat) {
      return dat.size() > 4 ? dat.substr(0, dat.size() - 4) + ".EXT" : std::string();
    };
    // An unregistered path returns a default LoadAnalysis. The suffix in the log tells a partial
    // read from a whole one.
    steps_.readAnalysisFile = [this](const std::string& path, bool wholeFile) {
      reads_.push_back(path + (wholeFile ? "" : " (streamed)"));
      std::string key = path;
      // A staged copy exists on disk, and its first line is the path it came from. The made-up
      // local paths don't exist, so they serve as their own key.
      if (std::filesystem::exists(path)) std::getline(std::ifstream(path), key);
      auto found = analyses_.find(key);
      return found == analyses_.end() ? LoadAnalysis{} : found->second;
    };
  }

  FinishedLoad run(LoadJob& job) { return LoadPipeline(steps_, job).run(); }

  FinishedLoad runPath(const std::string& path, const std::string& anlz = "") {
    LoadJob job;
    job.path = path;
    job.anlzPath = anlz;
    return run(job);
  }

  // Declared before the steps that call into it, so it is destroyed after them.
  FakeDecoder decoder_;
  LoadSteps steps_;
  TempDir dir_;
  std::vector<std::string> staged_;
  std::vector<std::string> reads_;
  std::map<std::string, LoadAnalysis> analyses_;
};

TEST_F(LoadPipelineTest, LocalFileWithoutAnalysisBuildsTheWaveform) {
  const FinishedLoad done = runPath("music/a.wav");
  ASSERT_TRUE(done.result.ok) << done.result.error;
  ASSERT_TRUE(done.asset);
  EXPECT_TRUE(done.asset->grid.beats.empty());
  EXPECT_TRUE(done.asset->cues.empty());
  EXPECT_EQ(done.asset->keyIndex, -1);
  EXPECT_FALSE(done.result.hasBeatgrid);
  EXPECT_TRUE(done.result.hasWaveform);
  EXPECT_FALSE(done.result.waveformFromAnalysis);
  // The fake builder hands back the rate it was asked for, so this checks the pipeline's request.
  EXPECT_EQ(done.waveform->columnsPerSecond, 150.0);
  EXPECT_EQ(done.asset->source->frameCount(), test::kFakeFrames);
  // Two 16-bit channels take 4 bytes a frame: 20000 frames make 80000 bytes.
  EXPECT_EQ(done.assetBytes, static_cast<uint64_t>(test::kFakeFrames) * 4);
  EXPECT_TRUE(reads_.empty());
}

TEST_F(LoadPipelineTest, StickTrackIsStagedDecodedFromTheCopyAndTheCopyDeleted) {
  analyses_["stick/ANLZ0000.DAT"] = analysisWith({hot(0, 1.0)}, 0, 128.0);
  analyses_["stick/ANLZ0000.EXT"] = analysisWith({hot(1, 2.0)}, 40);
  LoadJob job;
  job.path = "stick/track.mp3";
  job.anlzPath = "stick/ANLZ0000.DAT";
  job.anlzExtFd = open("/dev/null", O_RDONLY);
  // Kept aside because the job is passed by reference and may be changed by the run.
  const int extFd = job.anlzExtFd;
  const FinishedLoad done = run(job);
  ASSERT_TRUE(done.result.ok) << done.result.error;
  // Audio goes first, then the .DAT; the .EXT is not staged. The copy names below rely on this
  // order.
  EXPECT_EQ(staged_, (std::vector<std::string>{"stick/track.mp3", "stick/ANLZ0000.DAT"}));
  const std::string audioCopy = (dir_ / "copy1").string();
  const std::string datCopy = (dir_ / "copy2").string();
  EXPECT_EQ(decoder_.decoded(), std::vector<std::string>{audioCopy});
  // The .EXT is read in place on the stick, without its waveforms, from its path.
  EXPECT_EQ(reads_, (std::vector<std::string>{datCopy, "stick/ANLZ0000.EXT (streamed)"}));
  // fcntl fails on a closed descriptor, so -1 shows the pipeline closed the one it was given, even
  // though it read the .EXT by path.
  EXPECT_EQ(fcntl(extFd, F_GETFD), -1);
  EXPECT_FALSE(std::filesystem::exists(audioCopy));
  EXPECT_FALSE(std::filesystem::exists(datCopy));
  // The result and asset keep the stick path, not that of the deleted copy.
  EXPECT_EQ(done.result.path, "stick/track.mp3");
  EXPECT_EQ(done.asset->path, "stick/track.mp3");
  EXPECT_TRUE(done.result.hasBeatgrid);
  EXPECT_EQ(done.asset->cues.size(), 2u);
}

// The fake track is 20 s long: a crafted analysis file's cues past its end
// would put the playhead outside the audio.
TEST_F(LoadPipelineTest, CuesPastTheTracksEndAreDroppedAndLoopsOverItKeptAsCues) {
  // 20000 frames at 1000 Hz last 20 s. The memory cue at exactly 20.0 is already past the last
  // frame and is dropped, as is the one at 400.0. The loop from 18.0 to 21.0 starts inside but
  // ends outside, so it stays as a plain hot cue at 18.0.
  analyses_["music/ANLZ0000.DAT"] = analysisWith(
      {hot(0, 1.0), memory(20.0), hot(2, 400.0), loop(3, 18.0, 21.0), loop(4, 2.0, 3.0)});
  const FinishedLoad done = runPath("music/a.wav", "music/ANLZ0000.DAT");
  ASSERT_TRUE(done.result.ok) << done.result.error;
  std::vector<std::pair<int, double>> kept;
  for (const TrackCue& cue : done.asset->cues) {
    EXPECT_LT(cue.start, 20.0);
    EXPECT_LE(cue.end, 20.0);
    kept.emplace_back(cue.kind, cue.start);
  }
  // Sorted by start so the check doesn't depend on the order the pipeline stores cues in.
  std::sort(kept.begin(), kept.end(), [](auto a, auto b) { return a.second < b.second; });
  EXPECT_EQ(kept, (std::vector<std::pair<int, double>>{
                      {kHotCue, 1.0}, {kLoopCue, 2.0}, {kHotCue, 18.0}}));
}

TEST_F(LoadPipelineTest, FailuresCarryTheirTextsAndCleanUp) {
  // The cases cover staging that fails without and with its own text, a decoder error, and a
  // decode that succeeds but yields no audio, which also counts as a failure.
  struct Case {
    const char* path;
    const char* error;
  } cases[] = {
      {"stick/unstageable.mp3",
       "could not copy the track off the USB stick while the mixer is using that bus"},
      {"stick/pulled.mp3", "the stick went"},
      {"fail.mp3", "could not read fail.mp3"},
      {"empty.wav", "file decoded to zero frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LoadJob job;
    job.path = c.path;
    job.anlzFd = open("/dev/null", O_RDONLY);
    const int anlzFd = job.anlzFd;
    const FinishedLoad done = run(job);
    EXPECT_FALSE(done.result.ok);
    EXPECT_EQ(done.result.error, c.error);
    EXPECT_FALSE(done.asset);
    // The analysis descriptor must be closed on failed loads too, or each would leak one.
    EXPECT_EQ(fcntl(anlzFd, F_GETFD), -1);
  }
}

// In "a" the .DAT has no columns, so the .EXT supplies its 30. In "b" the .DAT's 20 win although
// the .EXT has more: the first file with columns decides, not the larger one.
TEST_F(LoadPipelineTest, WaveformComesFromTheFirstAnalysisThatHasOne) {
  analyses_["a/ANLZ.DAT"] = analysisWith({}, 0);
  analyses_["a/ANLZ.EXT"] = analysisWith({}, 30);
  analyses_["b/ANLZ.DAT"] = analysisWith({}, 20);
  analyses_["b/ANLZ.EXT"] = analysisWith({}, 30);
  const FinishedLoad fromExt = runPath("a/t.wav", "a/ANLZ.DAT");
  EXPECT_TRUE(fromExt.result.waveformFromAnalysis);
  EXPECT_EQ(fromExt.waveform->columns.size(), 30u);
  EXPECT_EQ(reads_.back(), "a/ANLZ.EXT") << "a local .EXT is read whole";
  const FinishedLoad fromDat = runPath("b/t.wav", "b/ANLZ.DAT");
  EXPECT_EQ(fromDat.waveform->columns.size(), 20u);
}

// Indexes count semitones up from C, so 8A, which is A minor, gives 9 and Bb gives 10. Empty or
// unknown text gives -1 and not minor.
TEST_F(LoadPipelineTest, KeyTextIsParsed) {
  struct Case {
    const char* text;
    int index;
    bool minor;
  } cases[] = {
      {"8A", 9, true}, {"F#m", 6, true}, {"Bb", 10, false}, {"", -1, false}, {"H", -1, false}};
  for (const Case& c : cases) {
    LoadJob job;
    job.path = "k.wav";
    job.keyText = c.text;
    const FinishedLoad done = run(job);
    ASSERT_TRUE(done.asset);
    EXPECT_EQ(done.asset->keyIndex, c.index) << c.text;
    EXPECT_EQ(done.asset->keyMinor, c.minor) << c.text;
  }
}

TEST_F(LoadPipelineTest, ShareFieldsNeedTheHook) {
  LoadJob job;
  job.path = "/shared/t.mp3";
  job.shareSource = "host";
  job.shareKey = "key";
  // Must run before a hook is installed, since this is the error for having none.
  EXPECT_EQ(run(job).result.error, "USB share is not connected");

  struct Case {
    bool answer;
    const char* local;
    const char* error;
    const char* expected;
  } cases[] = {
      {false, "", "the peer went away", "the peer went away"},
      {false, "", "", "could not fetch the track from the USB share"},
      {true, "", "", "could not fetch the track from the USB share"},
      {true, "fetched.wav", "", ""},
  };
  // A hook that reports success but names no local file still fails with the general text. On
  // success the asset takes the fetched file's path, unlike a stick track, which keeps its
  // original one.
  for (const Case& c : cases) {
    setUsbShareFetchHook([&c](const std::string& source, const std::string& key, const std::string&,
                              std::string& local, std::string& error) {
      EXPECT_EQ(source + key, "hostkey");
      local = c.local;
      error = c.error;
      return c.answer;
    });
    LoadJob shared;
    shared.path = "/shared/t.mp3";
    shared.shareSource = "host";
    shared.shareKey = "key";
    const FinishedLoad done = run(shared);
    EXPECT_EQ(done.result.error, c.expected);
    if (c.answer && *c.local) {
      EXPECT_EQ(done.asset->path, "fetched.wav");
    }
  }
  // The hook outlives a single run and refers to a loop variable that is gone by now, so it must
  // be cleared before another load could call it.
  setUsbShareFetchHook({});
}

TEST(LoadPipelineReal, LocalWavWithoutAnalysisGetsABuiltWaveform) {
  TempDir dir;
  const std::filesystem::path wav = dir / "local.wav";
  if (!test::makeSineFile(wav, 1.0)) GTEST_SKIP() << "ffmpeg could not make test media";
  const LoadSteps steps = engineLoadSteps();
  LoadJob job;
  job.path = wav.string();
  const FinishedLoad done = LoadPipeline(steps, job).run();
  ASSERT_TRUE(done.result.ok) << done.result.error;
  EXPECT_EQ(done.result.frames, 44100);
  EXPECT_EQ(done.result.sampleRate, 44100.0);
  EXPECT_FALSE(done.result.hasBeatgrid);
  EXPECT_FALSE(done.result.waveformFromAnalysis);
  EXPECT_EQ(done.waveform->columnsPerSecond, 150.0);
  // One second of audio at 150 columns a second.
  EXPECT_EQ(done.waveform->columns.size(), 150u);
  EXPECT_EQ(done.asset->source->frameCount(), 44100);

  LoadJob missing;
  missing.path = (dir / "missing.wav").string();
  const FinishedLoad failed = LoadPipeline(steps, missing).run();
  EXPECT_FALSE(failed.result.ok);
  EXPECT_FALSE(failed.result.error.empty());
}

// The run gives 8 beats at 120 BPM, 0.5 s apart from 0.1 s, so the last falls at 3.6 s. The deck
// must get them as a plain beat list, no longer in compact form.
TEST_F(LoadPipelineTest, ACompactLibraryGridReachesTheDeckAsBeats) {
  LoadJob job;
  job.path = "music/a.wav";
  job.grid = BeatGrid::fromRuns({{0.1, 120.0, 8, 1, 4}});
  const FinishedLoad done = run(job);
  ASSERT_TRUE(done.result.ok) << done.result.error;
  EXPECT_TRUE(done.result.hasBeatgrid);
  EXPECT_FALSE(done.asset->grid.compact());
  ASSERT_EQ(done.asset->grid.beats.size(), 8u);
  EXPECT_EQ(done.asset->grid.beats[7].seconds, 0.1 + 7 * 0.5);
}

// Compares in order, so callers also pin where each cue sits. The ASSERT leaves just this helper
// on a size mismatch; the calling test goes on.
void expectCues(const std::vector<TrackCue>& cues, const std::vector<TrackCue>& expected) {
  ASSERT_EQ(cues.size(), expected.size());
  for (size_t i = 0; i < cues.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cues[i].kind, expected[i].kind);
    EXPECT_EQ(cues[i].hotCue, expected[i].hotCue);
    EXPECT_EQ(cues[i].start, expected[i].start);
    EXPECT_EQ(cues[i].end, expected[i].end);
    EXPECT_EQ(cues[i].name, expected[i].name);
  }
}

// Traces three merges. The first moves hot cue 2 from 9.0 to 5.0 in place, adds hot cue 3 and the
// memory cue at 7.0, and drops the loop without a slot and the cue in slot 9. The second moves
// slot 3 to 1.5, skips the repeated memory cue and adds loop 4. The library's 100 BPM grid stays
// although the first file brings one at 128.
TEST(MergeAnalysis, DatThenExtFillSlotsAndKeepTheLibraryGrid) {
  LoadJob job;
  job.grid.beats = {{0.0, 100.0, 1}};
  job.cues = {{kHotCue, 2, 9.0, -1.0, "mine"}, {kMemoryCue, -1, 4.0, -1.0, ""}};
  Waveform waveform;
  bool fromAnalysis = false;
  mergeAnalysis(
      job, waveform, fromAnalysis,
      analysisWith({hot(3, 1.0), memory(7.0), hot(2, 5.0), loop(-1, 1.0, 2.0), hot(9, 3.0)}, 0,
                   128.0));
  mergeAnalysis(job, waveform, fromAnalysis,
                analysisWith({hot(3, 1.5), memory(7.0), loop(4, 8.0, 9.0)}));
  mergeAnalysis(job, waveform, fromAnalysis, LoadAnalysis{});  // a damaged file changes nothing

  EXPECT_EQ(job.grid.beats.size(), 1u);
  EXPECT_EQ(job.grid.beats[0].bpm, 100.0);
  // A replaced cue takes the analysis record whole, name included.
  expectCues(job.cues, {{kHotCue, 2, 5.0, -1.0, ""},
                        {kMemoryCue, -1, 4.0, -1.0, ""},
                        {kHotCue, 3, 1.5, -1.0, ""},
                        {kMemoryCue, -1, 7.0, -1.0, ""},
                        {kLoopCue, 4, 8.0, 9.0, ""}});
  // None of the merged files had waveform columns, so the flag is untouched.
  EXPECT_FALSE(fromAnalysis);

  // A job without its own grid takes the analysis grid, and the five columns set the flag.
  LoadJob empty;
  mergeAnalysis(empty, waveform, fromAnalysis, analysisWith({}, 5, 120.0));
  EXPECT_EQ(empty.grid.beats.size(), 2u);
  EXPECT_TRUE(fromAnalysis);
  EXPECT_EQ(waveform.columns.size(), 5u);
}

LoadAnalysisCue extended(LoadAnalysisCue cue) {
  cue.extended = true;
  return cue;
}

// Analysis files carry each list twice or three times; each cue reaches the
// deck once, the extended list's copy where there is one.
TEST(MergeAnalysis, RepeatedListsGiveEachCueOnce) {
  LoadJob job;
  // The library's memory cue keeps its place and name when the same position arrives again,
  // whereas a hot cue is replaced whole.
  job.cues = {{kMemoryCue, -1, 20.0, -1.0, "named"}};
  Waveform waveform;
  bool fromAnalysis = false;
  LoadAnalysisCue memoryLoop = loop(-1, 3.0, 4.0);
  LoadAnalysisCue hotLoop = loop(5, 6.0, 7.0);
  mergeAnalysis(job, waveform, fromAnalysis,
                analysisWith({memory(2.0), memoryLoop, hotLoop, memory(20.0), memory(9.0)}));
  // Changed between the merges so the result shows which copy of slot 5 won: the later one, ending
  // at 7.5.
  hotLoop.end = 7.5;
  mergeAnalysis(
      job, waveform, fromAnalysis,
      analysisWith({memory(2.0005), memoryLoop, hotLoop, memory(9.002), extended(memory(2.0)),
                    extended(memoryLoop), extended(hotLoop), extended(memory(20.0))}));
  // Memory cues are matched by time with a small tolerance: 2.0005 is 0.5 ms from 2.0 and merges
  // into it, while 9.002 is 2 ms from 9.0 and stays a cue of its own. The loop without a slot is
  // dropped even from the extended list.
  expectCues(job.cues, {{kMemoryCue, -1, 20.0, -1.0, "named"},
                        {kMemoryCue, -1, 2.0, -1.0, ""},
                        {kLoopCue, 5, 6.0, 7.5, ""},
                        {kMemoryCue, -1, 9.0, -1.0, ""},
                        {kMemoryCue, -1, 9.002, -1.0, ""}});
}

}  // namespace
}  // namespace zel
