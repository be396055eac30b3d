/*
 * Exercises separating a deck's track into stems in the background and attaching them to the deck
 * without a new load. A job starts on request or, under the matching policy, with each load; its
 * outcome is filed as a stem result, and on success an ATTACH_STEMS command swaps the deck's
 * asset. Most tests install a fake separator that the test thread can hold, release or make fail
 * through a shared control, which fixes the moment at which loads, swaps, cancels and stops hit a
 * job. The last tests run the spectral separator on the real engine.
 */
#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "engine/DesktopSession.h"
#include "engine/loader/LoadFakes.h"
#include "engine/loader/TrackLoader.h"
#include "engine/stems/Sha256.h"
#include "engine/stems/StemCache.h"
#include "engine/stems/StemModelStore.h"
#include "engine/stems/StemSeparatorFactory.h"
#include "support/SteppedSession.h"
#include "support/TestFolders.h"
#include "support/TestMedia.h"

namespace zel {
namespace {

using test::kFakeFrames;
using test::pollFor;

// Decoded size of one fake track at four bytes per frame. A full set of stems takes four times
// this.
constexpr uint64_t kFakeAssetBytes = kFakeFrames * 2 * sizeof(int16_t);
// The content does not matter: the catalogue entry takes its size and hash from these same bytes,
// and the fake separator never reads them.
const std::vector<uint8_t> kModel = {'f', 'a', 'k', 'e', ' ', 'm', 'o', 'd', 'e', 'l'};

// How the fake separator behaves; shared with the test thread.
struct SeparatorControl {
  // Guards hold, fail and started, which the test thread and the separating thread both use.
  std::mutex mutex;
  std::condition_variable changed;
  bool hold = false;  // keeps separating until released or cancelled
  bool fail = false;
  // Never reset, so awaitStarted takes the total number of separations since the environment was
  // made, not the number since the last wait.
  int started = 0;

  // Does not notify: the separator wakes by itself at least every 200 microseconds and reads the
  // flag again.
  void setHold(bool value) {
    std::lock_guard lock(mutex);
    hold = value;
  }
  // Read only once hold is off, so a held separation does not fail until it is let go.
  void setFail(bool value) {
    std::lock_guard lock(mutex);
    fail = value;
  }
  void awaitStarted(int count) {
    std::unique_lock lock(mutex);
    // Compares with at least count, so a separation that started before this call is not missed.
    changed.wait(lock, [&] { return started >= count; });
  }
  int startedCount() {
    std::lock_guard lock(mutex);
    return started;
  }
};

// A neural separator that reports half done until the control lets it finish
// (or its progress callback answers false), then splits the mix in four.
class FakeSeparator final : public IStemSeparator {
 public:
  explicit FakeSeparator(SeparatorControl& control) : control_(control) {}
  uint8_t quality() const override { return 1; }
  std::string modelLabel() const override { return "fake"; }
  // Counts its start first, so a test can wait until the job is really running, then loops until
  // it is let go, told to fail, or cancelled through the progress callback. Only a run that passes
  // the loop fills the output.
  bool separate(const int16_t* samples, int64_t frames, double sampleRate, StemBuffers& out,
                const StemProgress& progress) override {
    {
      std::lock_guard lock(control_.mutex);
      ++control_.started;
    }
    control_.changed.notify_all();
    for (bool held = true; held;) {
      // Called before the lock is taken, so the callback never runs while the control is locked.
      // It is asked at least once even without a hold, and its false answer is the only way out of
      // a held separation other than the release.
      if (!progress(0.5f)) return false;
      std::unique_lock lock(control_.mutex);
      held = control_.hold;
      if (!held && control_.fail) return false;
      // The short limit keeps the callback being asked, since a cancel does not signal this
      // condition variable.
      if (held) control_.changed.wait_for(lock, std::chrono::microseconds(200));
    }
    out.sampleRate = sampleRate;
    out.frames = frames;
    for (auto& stem : out.stems) {
      stem.resize(static_cast<size_t>(frames * 2));
      // Integer division drops the remainder: a sample of 7 gives 1 in each stem, so the four
      // stems add up to 4 and not to the original mix.
      for (size_t i = 0; i < stem.size(); ++i) stem[i] = static_cast<int16_t>(samples[i] / 4);
    }
    return true;
  }

 private:
  SeparatorControl& control_;
};

// Registers the fake with an installed model and a stem cache in a temporary folder.
class StemsEnvironment {
 public:
  StemsEnvironment() {
    // The steps depend on each other: installModel is handed only the id and the bytes, so the
    // model folder and the catalogue entry have to be in place before it is called.
    setStemModelDirectory((dir_ / "models").string());
    ModelEntry entry;
    entry.id = "fake";
    entry.name = "Fake";
    entry.bytes = kModel.size();
    entry.sha256 = sha256Hex(kModel.data(), kModel.size());
    setModelCatalogue({entry});
    std::string error;
    // Kept in a member because a constructor cannot return a result; the fixture's SetUp checks it
    // before each test.
    installed_ = installModel("fake", kModel.data(), kModel.size(), error);
    // The factory captures this, and each separator it makes refers to control, so both must go
    // before the environment does.
    setNeuralSeparatorFactory([this](const std::string&, const std::string&) {
      return std::make_unique<FakeSeparator>(control);
    });
    setStemCacheDirectory((dir_ / "cache").string());
  }
  // These settings live outside the object and would reach later tests. The factory is cleared
  // first because it points into this environment, and the temporary folder goes only after this
  // body has run.
  ~StemsEnvironment() {
    setNeuralSeparatorFactory({});
    setModelCatalogue({});
    setStemModelDirectory("");
    setStemCacheDirectory("");
  }
  bool installed() const { return installed_; }

  SeparatorControl control;

 private:
  test::TempDir dir_;
  bool installed_ = false;
};

class TrackLoaderStemsThreaded : public test::LoaderFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(environment_.installed()); }
  // The fake separator lives in the environment, which goes first.
  void TearDown() override { loader_.stop(); }

  // Polls (the engine taking each command) until `count` stem results are in.
  std::vector<TrackLoader::StemResult> stemResults(size_t count) {
    std::vector<TrackLoader::StemResult> taken;
    test::pollUntil(loader_, [&] {
      // The engine has to take its commands in every round, or an attach would stay in the ring
      // and the deck would keep its old asset.
      engine_.drain();
      for (auto& result : loader_.takeStemResults()) taken.push_back(std::move(result));
      return taken.size() >= count;
    });
    engine_.drain();
    loader_.poll();  // frees what the engine handed back
    // May hold fewer than count results, since the answer of pollUntil is not checked; callers
    // test the size before they index.
    return taken;
  }

  StemsEnvironment environment_;
  SeparatorControl& control_ = environment_.control;
};

TEST_F(TrackLoaderStemsThreaded, SeparatedStemsAttachToTheDeckInPlace) {
  loadAndApply(0, "song.wav");
  // Kept for comparing addresses only. The asset may be freed once the stems replace it, so it
  // must not be read after that.
  TrackAsset* plain = engine_.decks[0];
  EXPECT_EQ(loader_.stemBytesEstimate(0), 4 * kFakeAssetBytes);
  control_.setHold(true);
  ASSERT_TRUE(loader_.separateStems(0));
  control_.awaitStarted(1);
  // The held separator reports 0.5 in each round, so this value shows that progress travels from
  // the job to the loader.
  EXPECT_TRUE(test::pollUntil(loader_, [&] { return loader_.stemProgress(0) == 0.5f; }));
  EXPECT_FALSE(loader_.separateStems(0)) << "the track is held by its job";
  control_.setHold(false);
  const auto results = stemResults(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok) << results[0].error;
  EXPECT_EQ(results[0].deck, 0);
  EXPECT_FALSE(results[0].fromCache);
  EXPECT_EQ(results[0].quality, 1);
  // -1 means that the deck has no job, which differs from 0, the value of a job still waiting in
  // the queue.
  EXPECT_EQ(loader_.stemProgress(0), -1.0f);
  const TrackAsset* stems = engine_.decks[0];
  ASSERT_NE(stems, plain);
  EXPECT_EQ(loader_.assetOnDeck(0), stems);
  EXPECT_TRUE(stems->stemsAttached);
  EXPECT_EQ(stems->source->stemCount(), kStemCount);
  EXPECT_EQ(stems->path, "song.wav");
  EXPECT_EQ(engine_.applied.back().type, ATTACH_STEMS);
  // The decoded track would make it five clips; four shows that it was freed once the engine
  // handed it back.
  EXPECT_EQ(loader_.residentBytes(), 4 * kFakeAssetBytes) << "only the stems stay resident";
  EXPECT_FALSE(loader_.separateStems(0)) << "the track has stems already";
  EXPECT_TRUE(settled());
}

TEST_F(TrackLoaderStemsThreaded, RefusalsFileNoResult) {
  // These refusals only return false. The memory refusal in the next test also files a result that
  // carries an error text.
  EXPECT_FALSE(loader_.separateStems(3)) << "empty deck";
  loadAndApply(3, "song.wav");
  loader_.setStemPolicy(TrackLoader::kStemsOff);
  EXPECT_FALSE(loader_.separateStems(3)) << "stems off";
  loader_.setStemPolicy(TrackLoader::kStemsOnRequest);
  loader_.stop();
  EXPECT_FALSE(loader_.separateStems(3)) << "not running";
  // Polls first, so that a result filed by mistake would show up in the check below.
  loader_.poll();
  EXPECT_TRUE(loader_.takeStemResults().empty());
}

TEST_F(TrackLoaderStemsThreaded, MemoryBudgetRefusalFilesAResult) {
  loadAndApply(2, "song.wav");
  // One decoded track and four stems need five clips. The budget is a single byte short of that,
  // so the resident track must be part of the sum.
  loader_.setMemoryBudget(5 * kFakeAssetBytes - 1);  // the track plus four copies passes it
  EXPECT_FALSE(loader_.separateStems(2));
  const auto results = stemResults(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(results[0].deck, 2);
  EXPECT_EQ(results[0].error, "not enough memory for stems on this track");
  EXPECT_EQ(control_.startedCount(), 0);
}

TEST_F(TrackLoaderStemsThreaded, StemsFollowTheTrackAcrossADeckSwap) {
  loadAndApply(0, "song.wav");
  control_.setHold(true);
  ASSERT_TRUE(loader_.separateStems(0));
  control_.awaitStarted(1);
  // The swap comes while the separation is held, so the job began on deck 0 and ends with its
  // track on deck 1.
  ASSERT_TRUE(loader_.requestDeckSwap(0, 1));
  loader_.poll();
  engine_.drain();
  control_.setHold(false);
  const auto results = stemResults(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok) << results[0].error;
  // The result names the deck that holds the track now, not the one the request was made for.
  EXPECT_EQ(results[0].deck, 1);
  ASSERT_NE(engine_.decks[1], nullptr);
  EXPECT_TRUE(engine_.decks[1]->stemsAttached);
  EXPECT_EQ(loader_.assetOnDeck(1), engine_.decks[1]);
  EXPECT_EQ(engine_.decks[0], nullptr);
}

TEST_F(TrackLoaderStemsThreaded, EndingAJobEarlyReportsCancelled) {
  const struct {
    const char* name;
    bool newLoad;  // else cancelStems
  } cases[] = {{"a new load on the deck", true}, {"cancelStems", false}};
  // The control's count runs on over both cases, so the first waits for 1 and the second for 2.
  int started = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    loadAndApply(4, "song.wav");
    // Hold is never released in this test, so only the cancel can end the separation.
    control_.setHold(true);
    ASSERT_TRUE(loader_.separateStems(4));
    control_.awaitStarted(++started);
    if (c.newLoad) {
      ASSERT_TRUE(loader_.loadFile(4, "next.wav"));
    } else {
      loader_.cancelStems(4);
      EXPECT_EQ(loader_.stemProgress(4), -1.0f);
    }
    const auto results = stemResults(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok);
    EXPECT_EQ(results[0].error, "cancelled");
    EXPECT_FALSE(engine_.decks[4]->stemsAttached);
    // The new load runs beside the separation and may finish after it.
    EXPECT_TRUE(test::pollUntil(loader_, [&] {
      // The LOAD of next.wav has to be drained here as well, or the deck would keep the old track.
      engine_.drain();
      return loader_.pendingWork() == 0;
    }));
    loader_.poll();
    engine_.drain();
  }
  // Each case replaces or cancels something, yet only the one track on deck 4 may stay in memory.
  EXPECT_EQ(loader_.residentBytes(), kFakeAssetBytes);
}

TEST_F(TrackLoaderStemsThreaded, QueuedJobIsCancelledByANewLoadAndFreesItsTrack) {
  loadAndApply(5, "song.wav");
  loadAndApply(9, "busy.wav");
  control_.setHold(true);
  ASSERT_TRUE(loader_.separateStems(9));  // keeps the stems worker busy
  control_.awaitStarted(1);
  ASSERT_TRUE(loader_.separateStems(5));
  // Zero shows that the job is queued; the running one on deck 9 reports 0.5.
  EXPECT_EQ(loader_.stemProgress(5), 0.0f);
  ASSERT_TRUE(loader_.loadFile(5, "next.wav"));
  EXPECT_EQ(loader_.stemProgress(5), -1.0f);
  // Arrives while deck 9 is still held, so cancelling a queued job does not wait for the worker to
  // become free.
  auto results = stemResults(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].deck, 5);
  EXPECT_EQ(results[0].error, "cancelled");
  // Still 1, from deck 9: the job for deck 5 never reached the separator.
  EXPECT_EQ(control_.startedCount(), 1);
  control_.setHold(false);
  results = stemResults(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok);
  EXPECT_TRUE(settled());
}

// A DJ loads a deck and a set prepares a clip while another deck's stems are
// made: neither waits for the separation, which is still running when both
// are done.
TEST_F(TrackLoaderStemsThreaded, LoadsAndPreparationsNeverWaitForASeparation) {
  loadAndApply(0, "song.wav");
  control_.setHold(true);  // the separation runs until the test lets it end
  ASSERT_TRUE(loader_.separateStems(0));
  control_.awaitStarted(1);
  // Returns with the hold still set, so the load cannot have waited for the separation to end.
  const auto loaded = loadAndApply(1, "other.wav");
  EXPECT_TRUE(loaded.ok) << loaded.error;
  EXPECT_EQ(loader_.assetOnDeck(1), engine_.decks[1]);
  const uint64_t token = loader_.prepareClip(2, "clip.wav");
  ASSERT_NE(token, 0u);
  EXPECT_EQ(settledPreparation(token).state, TrackLoader::kPreparedReady);
  // The held separation reports half way once it gets the processor.
  test::pollUntil(loader_, [&] { return loader_.stemProgress(0) == 0.5f; });
  EXPECT_EQ(loader_.stemProgress(0), 0.5f) << "the separation is still under way";
  EXPECT_TRUE(loader_.takeStemResults().empty());
  control_.setHold(false);
  const auto results = stemResults(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok) << results[0].error;
  EXPECT_TRUE(engine_.decks[0]->stemsAttached);
}

TEST_F(TrackLoaderStemsThreaded, TrackThatLeftEveryDeckGetsNoStems) {
  loadAndApply(6, "song.wav");
  control_.setHold(true);
  ASSERT_TRUE(loader_.separateStems(6));
  control_.awaitStarted(1);
  // The user unloads the deck: the engine hands the track back while the job reads it.
  const int interface = engine_.rings.acquireProducer();
  ASSERT_TRUE(engine_.rings.post(interface, makeCommand(UNLOAD, 6)));
  engine_.drain();
  loader_.poll();
  // The track leaves the resident count as soon as the engine hands it back, even though the job
  // is still under way.
  EXPECT_EQ(loader_.residentBytes(), 0u);
  control_.setHold(false);
  const auto results = stemResults(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  // With no deck left to attach to, the job counts as cancelled, and the stems add nothing to the
  // resident total.
  EXPECT_EQ(results[0].error, "cancelled");
  EXPECT_EQ(loader_.residentBytes(), 0u);
}

TEST_F(TrackLoaderStemsThreaded, SecondSeparationOfTheSameTrackComesFromTheCache) {
  loadAndApply(0, "song.wav");
  ASSERT_TRUE(loader_.separateStems(0));
  // at() throws on an empty list, so a missing result fails the test here instead of reading past
  // the end.
  ASSERT_TRUE(stemResults(1).at(0).ok);
  loadAndApply(1, "song.wav");
  ASSERT_TRUE(loader_.separateStems(1));
  const auto results = stemResults(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok);
  EXPECT_TRUE(results[0].fromCache);
  // The cached stems keep the quality of the separator that made them.
  EXPECT_EQ(results[0].quality, 1);
  EXPECT_EQ(control_.startedCount(), 1) << "no separator work the second time";
  EXPECT_TRUE(engine_.decks[1]->stemsAttached);
}

TEST_F(TrackLoaderStemsThreaded, PolicyTwoSeparatesEveryLoad) {
  loader_.setStemPolicy(TrackLoader::kStemsOnEveryLoad);
  const auto loaded = loadAndApply(0, "song.wav");
  EXPECT_TRUE(loaded.ok);
  ASSERT_NE(engine_.decks[0], nullptr);
  // No call to separateStems is needed: the policy starts the job, and its result comes apart from
  // that of the load.
  auto results = stemResults(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok);
  EXPECT_EQ(results[0].deck, 0);
  EXPECT_TRUE(engine_.decks[0]->stemsAttached) << "the stems joined the playing track";
  EXPECT_EQ(engine_.decks[0]->source->int16Data(), nullptr) << "the decoded samples are dropped";

  // A failed separation does not fail the load.
  control_.setFail(true);
  // A different path from the first load, because stems for song.wav could come from the cache and
  // never meet the failing separator.
  const auto plain = loadAndApply(1, "other.wav");
  EXPECT_TRUE(plain.ok);
  EXPECT_FALSE(engine_.decks[1]->stemsAttached);
  results = stemResults(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error, "separation failed");
  // Has to be off again before the preparation, whose own separation is expected to succeed.
  control_.setFail(false);

  // A preparation reports its stems when it is armed.
  const int interface = engine_.rings.acquireProducer();
  const uint64_t token = loader_.prepareClip(2, "prepared.wav");
  ASSERT_EQ(settledPreparation(token).state, TrackLoader::kPreparedReady);
  loader_.poll();
  // The clip is on no deck yet, so nothing may be reported for it until the arm gives it one.
  EXPECT_TRUE(loader_.takeStemResults().empty());
  ASSERT_TRUE(loader_.armPrepared(token, 2, interface, true, 0.0, 1.0));
  results = stemResults(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok);
  EXPECT_EQ(results[0].deck, 2);
  EXPECT_TRUE(engine_.decks[2]->stemsAttached);
}

TEST_F(TrackLoaderStemsThreaded, StopEndsARunningSeparation) {
  loadAndApply(0, "song.wav");
  control_.setHold(true);  // only a cancel ends it
  ASSERT_TRUE(loader_.separateStems(0));
  control_.awaitStarted(1);
  // Returns although hold is still set, so stop must make the progress callback answer false.
  loader_.stop();
  EXPECT_EQ(loader_.stemProgress(0), -1.0f);
  EXPECT_EQ(loader_.pendingWork(), 1u) << "the cancelled result waits for poll";
}

// With stems on every load, a load never waits for its separation: the deck
// gets the decoded track at once, a second deck's load goes through while
// the first track is still being separated, and the stems join each deck
// when they are ready.
TEST_F(TrackLoaderStemsThreaded, LoadsWithStemsOnEveryLoadNeverWaitForSeparation) {
  // Has to be set before the loads, since it is the load that starts the job.
  loader_.setStemPolicy(TrackLoader::kStemsOnEveryLoad);
  control_.setHold(true);  // separations run until released
  const auto first = loadAndApply(0, "song.wav");
  ASSERT_TRUE(first.ok);
  ASSERT_NE(engine_.decks[0], nullptr);
  EXPECT_FALSE(engine_.decks[0]->stemsAttached) << "playable on its decoded audio";
  control_.awaitStarted(1);
  const auto second = loadAndApply(1, "other.wav");
  ASSERT_TRUE(second.ok) << "the second deck does not wait for the first separation";
  ASSERT_NE(engine_.decks[1], nullptr);
  EXPECT_TRUE(loader_.takeStemResults().empty()) << "both separations are still under way";
  control_.setHold(false);
  // Waits for both results in one call, as the order in which the two tracks finish does not
  // matter here.
  const auto results = stemResults(2);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& result : results) EXPECT_TRUE(result.ok) << result.deck;
  EXPECT_TRUE(engine_.decks[0]->stemsAttached);
  EXPECT_TRUE(engine_.decks[1]->stemsAttached);
}

TEST_F(TrackLoaderStemsThreaded, StopEndsTheSeparationOfALoadAndTheLoadStays) {
  loader_.setStemPolicy(TrackLoader::kStemsOnEveryLoad);
  control_.setHold(true);
  const auto loaded = loadAndApply(0, "song.wav");
  ASSERT_TRUE(loaded.ok);
  control_.awaitStarted(1);
  loader_.stop();
  engine_.drain();
  EXPECT_FALSE(engine_.decks[0]->stemsAttached);
  // Results can still be collected after stop, which files the ended separation as cancelled.
  const auto results = stemResults(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error, "cancelled");
  EXPECT_EQ(engine_.decks[0]->path, "song.wav") << "the track plays on";
}

TEST_F(TrackLoaderStemsThreaded, StopCancelsQueuedStemJobs) {
  loadAndApply(0, "song.wav");
  loadAndApply(9, "busy.wav");
  control_.setHold(true);
  ASSERT_TRUE(loader_.separateStems(9));  // keeps the stems worker busy
  control_.awaitStarted(1);
  ASSERT_TRUE(loader_.separateStems(0));
  loader_.stop();
  EXPECT_EQ(loader_.stemProgress(0), -1.0f);
  EXPECT_EQ(control_.startedCount(), 1) << "the queued job never started";
  loader_.poll();
  // One poll is enough here: once stop has returned no job is left running, so both results are
  // already filed.
  const auto results = loader_.takeStemResults();
  ASSERT_EQ(results.size(), 2u);
  for (const auto& result : results) EXPECT_EQ(result.error, "cancelled") << result.deck;
}

TEST_F(TrackLoaderStemsThreaded, DecksOutsideTheEngineAreRefusedEverywhere) {
  // -1 and 16 lie just outside the valid decks; the extreme values would expose a check that
  // calculates with the number before testing it.
  for (const int deck : {-1, -16, INT_MIN, 16, INT_MAX}) {
    SCOPED_TRACE(deck);
    EXPECT_EQ(loader_.prepareClip(deck, "a.wav"), 0u);
    EXPECT_FALSE(loader_.armPrepared(1, deck, 0, true, 0.0, 1.0));
    EXPECT_FALSE(loader_.separateStems(deck));
    loader_.cancelStems(deck);
    // Returns nothing to check, so the loop at the end of the test makes sure that the 0.5 did not
    // land on a real deck.
    loader_.setStemProgress(deck, 0.5f);
    EXPECT_EQ(loader_.stemProgress(deck), -1.0f);
    EXPECT_EQ(loader_.stemBytesEstimate(deck), 0u);
    // Here a deck out of range counts as current, while the other calls treat it as refused or
    // empty.
    EXPECT_TRUE(loader_.isStemJobCurrent(deck, 12345));
    EXPECT_FALSE(loader_.loadFile(deck, "a.wav"));
  }
  for (int deck = 0; deck < TrackLoader::kDeckCount; ++deck) {
    EXPECT_EQ(loader_.stemProgress(deck), -1.0f) << deck;
  }
}

TEST_F(TrackLoaderStemsThreaded, ProduceStemsRefusesNothingToSeparate) {
  // Four samples make two stereo frames, which is why the rows pass 2 as the frame count.
  const int16_t samples[4] = {1, 2, 3, 4};
  // Each row spoils one input: no samples, no frames, or a rate of zero.
  const struct {
    const int16_t* samples;
    int64_t frames;
    double rate;
  } cases[] = {{nullptr, 2, 44100.0}, {samples, 0, 44100.0}, {samples, 2, 0.0}};
  for (const auto& c : cases) {
    StemBuffers out;
    // Starts as true so that the check below proves that the call itself sets it to false.
    bool fromCache = true;
    std::string error;
    EXPECT_FALSE(
        loader_.produceStems(c.samples, c.frames, c.rate, "key", 0, 0, out, fromCache, error, 0));
    EXPECT_EQ(error, "nothing to separate");
    EXPECT_FALSE(fromCache);
  }
}

// A started session on the real engine whose loader separates with the
// spectral separator and caches nothing.
struct SpectralSession {
  // Must stay the first member: the two references below are bound from it as the struct is
  // constructed.
  test::SteppedSession rig{test::steppedConfig(48000.0)};
  DesktopSession& session = *rig.session;
  TrackLoader& loader = session.loader();

  // Starts the session and loads `file` onto deck 0.
  void startWith(const std::filesystem::path& file) {
    setStemCacheDirectory("");
    // A failed ASSERT only leaves this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test too.
    ASSERT_TRUE(session.start());
    // Selects the separator that reports quality 0, and has to be set before the test asks for
    // stems.
    loader.setSeparatorPreference(0);
    ASSERT_TRUE(loader.loadFile(0, file.string()));
    ASSERT_EQ(test::pollFor(loader, 1).size(), 1u);
  }
};

// The real engine and the real spectral separator: the deck keeps playing
// from where it was when the stems arrive.
TEST(TrackLoaderStemsEngineThreaded, SpectralStemsAttachWhileTheDeckPlays) {
  // Declared before the session, so the audio file outlives the loader that reads it.
  test::TempDir dir;
  if (!test::makeSineFile(dir / "tone.wav", 2.0, 48000)) GTEST_SKIP() << "ffmpeg is missing";
  SpectralSession spectral;
  ASSERT_NO_FATAL_FAILURE(spectral.startWith(dir / "tone.wav"));
  test::SteppedSession& rig = spectral.rig;
  DesktopSession& session = spectral.session;
  TrackLoader& loader = spectral.loader;
  const int producer = session.userInterfaceProducer();
  ASSERT_TRUE(session.engine().commands().post(producer, makeCommand(PLAY, 0)));
  // Twenty slices of 256 frames move the playhead well away from zero, so a deck that restarted on
  // attach would be noticed.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(rig.backend().step(), 1);
  ASSERT_TRUE(loader.separateStems(0));
  std::vector<TrackLoader::StemResult> results;
  EngineSnapshot before;
  test::pollUntil(loader, [&] {
    // Read again in each round. The engine is not stepped while waiting, so this holds the
    // position just before the attach. The check is non-fatal because the lambda returns a bool.
    EXPECT_TRUE(session.engine().readSnapshot(before));
    for (auto& result : loader.takeStemResults()) results.push_back(result);
    return !results.empty();
  });
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok) << results[0].error;
  EXPECT_EQ(results[0].quality, 0);
  // This one step both takes the attach command and plays on.
  ASSERT_EQ(rig.backend().step(), 1);
  EngineSnapshot after;
  ASSERT_TRUE(session.engine().readSnapshot(after));
  EXPECT_TRUE(after.decks[0].stemsAvailable);
  EXPECT_EQ(after.decks[0].state, 2) << "still playing";
  EXPECT_GT(after.decks[0].playhead, before.decks[0].playhead);
  // One slice at normal speed moves the playhead by about 256 frames. The limit allows two slices,
  // which still rules out a jump, and the check above rules out a restart.
  EXPECT_LT(after.decks[0].playhead, before.decks[0].playhead + 2 * 256);
  loader.poll();
  session.stop();
}

// The same with the real spectral separator on a long track: a short load
// onto another deck is done while that separation still runs.
TEST(TrackLoaderStemsEngineThreaded, ALoadIsDoneWhileARealSeparationRuns) {
  test::TempDir dir;
  // Four minutes against one second: the long track keeps the separator busy for the whole of the
  // short load.
  if (!test::makeSineFile(dir / "long.wav", 240.0, 48000) ||
      !test::makeSineFile(dir / "short.wav", 1.0, 48000)) {
    GTEST_SKIP() << "ffmpeg is missing";
  }
  SpectralSession spectral;
  ASSERT_NO_FATAL_FAILURE(spectral.startWith(dir / "long.wav"));
  DesktopSession& session = spectral.session;
  TrackLoader& loader = spectral.loader;
  ASSERT_TRUE(loader.separateStems(0));
  ASSERT_TRUE(loader.loadFile(1, (dir / "short.wav").string()));
  const auto loaded = test::pollFor(loader, 1);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_TRUE(loaded[0].ok) << loaded[0].error;
  // The hold of the fake separator is not available here, so an empty list is the sign that the
  // separation was still running when the load finished.
  EXPECT_TRUE(loader.takeStemResults().empty()) << "the separation had to end first";
  EXPECT_LT(loader.stemProgress(0), 1.0f);
  // Ends the separation under way instead of waiting for all four minutes of audio.
  session.stop();
}

}  // namespace
}  // namespace zel
