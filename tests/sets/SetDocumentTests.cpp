/*
 * Checks a set held in memory: which documents validation accepts, how media paths are judged and
 * resolved, the tempo arithmetic of clips, the refusal of bad edits and the making of IDs. The
 * table tests take a fresh fullSet() for a case, change a detail and look at the outcome, so the
 * cases depend on the IDs, order and numbers of that fixture. Errors are compared as exact text,
 * which pins the wording as well as the rule reported first. Paths are plain text here; no test
 * creates the files they name.
 */
#include "sets/SetDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <thread>

#include "sets/SetFixtures.h"

namespace zel {
namespace {

using test::fullSet;

// One way to spoil a good set. breakIt edits a copy in place, and message is the whole text
// validation must then give; name only labels a failure in the test output.
struct RuleCase {
  const char* name;
  std::function<void(SetDocument&)> breakIt;
  const char* message;
};

TEST(SetDocumentTests, ValidationReportsTheFirstBrokenRule) {
  // Kept in a named string that outlives the table, because the cases store only the bare pointer
  // from c_str().
  const std::string kCounts = "A set needs 1\u2013256 lanes and at most 10,000 media items and clips.";
  const RuleCase cases[] = {
      {"bad id", [](SetDocument& s) { s.id = "a b"; }, "Set needs a valid ID and name."},
      {"empty name", [](SetDocument& s) { s.name.clear(); }, "Set needs a valid ID and name."},
      {"bpm low", [](SetDocument& s) { s.baseBpm = 19.999; }, "Base BPM must be between 20 and 400."},
      {"bpm nan", [](SetDocument& s) { s.baseBpm = NAN; }, "Base BPM must be between 20 and 400."},
      {"short", [](SetDocument& s) { s.durationSeconds = 0.5; },
       "Set length must be between one second and seven days."},
      {"long", [](SetDocument& s) { s.durationSeconds = 604800.5; },
       "Set length must be between one second and seven days."},
      {"mode", [](SetDocument& s) { s.playbackMode = 2; }, "Unknown playback mode."},
      {"no lanes", [](SetDocument& s) { s.lanes.clear(); }, kCounts.c_str()},
      {"257 lanes", [](SetDocument& s) { s.lanes.resize(257); }, kCounts.c_str()},
      {"media id = set id", [](SetDocument& s) { s.media[0].id = "set-1"; },
       "Invalid or duplicate media ID, title or path."},
      {"media path ..", [](SetDocument& s) { s.media[0].path = "a/../b.wav"; },
       "Invalid or duplicate media ID, title or path."},
      {"media kind", [](SetDocument& s) { s.media[0].kind = 2; },
       "Media needs a positive duration and a valid BPM (0 means unknown)."},
      {"media bpm 0.5", [](SetDocument& s) { s.media[0].bpm = 0.5; },
       "Media needs a positive duration and a valid BPM (0 means unknown)."},
      {"media bpm 1000.5", [](SetDocument& s) { s.media[0].bpm = 1000.5; },
       "Media needs a positive duration and a valid BPM (0 means unknown)."},
      {"media duration 0", [](SetDocument& s) { s.media[1].durationSeconds = 0.0; },
       "Media needs a positive duration and a valid BPM (0 means unknown)."},
      {"empty lane name", [](SetDocument& s) { s.lanes[2].name.clear(); }, "Invalid or duplicate lane."},
      {"lane id repeats media", [](SetDocument& s) { s.lanes[1].id = "m2"; },
       "Invalid or duplicate lane."},
      {"clip id repeats lane", [](SetDocument& s) { s.clips[0].id = "a1"; },
       "Clip has an invalid ID, media reference or lane reference."},
      {"clip media missing", [](SetDocument& s) { s.clips[2].mediaId = "m9"; },
       "Clip has an invalid ID, media reference or lane reference."},
      {"kind mismatch", [](SetDocument& s) { s.clips[0].laneId = "v1"; },
       "Audio and video need matching lane types."},
      {"start past limit", [](SetDocument& s) { s.clips[1].startBeat = 4032000.5; },
       "Clip placement or source trim is outside its valid range."},
      {"in == out", [](SetDocument& s) { s.clips[1].sourceInSeconds = 200.5; },
       "Clip placement or source trim is outside its valid range."},
      {"out past media", [](SetDocument& s) { s.clips[1].sourceOutSeconds = 200.6; },
       "Clip placement or source trim is outside its valid range."},
      {"rules 3 and 7", [](SetDocument& s) { s.durationSeconds = 0; s.media[0].bpm = -1; },
       "Set length must be between one second and seven days."},
      {"rules 5 and 1 of a record", [](SetDocument& s) { s.lanes.clear(); s.media[0].id = ""; },
       kCounts.c_str()},
  };
  // The last two cases break two rules at once and so pin the order of the checks: the set length
  // is reported before a bad media BPM, and the lane count before a bad media ID.
  for (const RuleCase& c : cases) {
    SetDocument set = fullSet();
    c.breakIt(set);
    // Starting with old text shows that a refusal overwrites the message and, after the loop, that
    // a success empties it.
    std::string error = "stale";
    EXPECT_FALSE(validateSet(set, &error)) << c.name;
    EXPECT_EQ(error, c.message) << c.name;
  }
  std::string error = "stale";
  EXPECT_TRUE(validateSet(fullSet(), &error));
  EXPECT_EQ(error, "");
}

// The accepting side of the limits. A BPM of 0 stands for unknown and passes although 0.5 does
// not, and a trim may end exactly at the end of its media.
TEST(SetDocumentTests, BoundariesThatPass) {
  const std::pair<const char*, std::function<void(SetDocument&)>> cases[] = {
      {"bpm 0", [](SetDocument& s) { s.media[0].bpm = 0; }},
      {"bpm 1", [](SetDocument& s) { s.media[0].bpm = 1; }},
      {"bpm 1000", [](SetDocument& s) { s.media[0].bpm = 1000; }},
      {"out = duration", [](SetDocument& s) { s.clips[1].sourceOutSeconds = 200.5; }},
      {"start 4032000", [](SetDocument& s) { s.clips[1].startBeat = 4032000; }},
      {"name 4096", [](SetDocument& s) { s.name = std::string(4096, 'x'); }},
      {"256 lanes",
       [](SetDocument& s) {
         // The fixture already has three lanes, so i from 3 to 255 adds 253 and reaches exactly
         // 256.
         for (int i = 3; i < 256; ++i) s.lanes.push_back({"x" + std::to_string(i), "L", 0});
       }},
      {"id of 128", [](SetDocument& s) { s.id = std::string(128, '_'); }},
  };
  for (const auto& [name, change] : cases) {
    SetDocument set = fullSet();
    change(set);
    std::string error;
    EXPECT_TRUE(validateSet(set, &error)) << name << ": " << error;
  }
  // One character past the two length limits accepted above, 4096 for a name and 128 for an ID.
  SetDocument set = fullSet();
  set.name = std::string(4097, 'x');
  EXPECT_FALSE(validateSet(set));
  set = fullSet();
  set.id = std::string(129, 'a');
  EXPECT_FALSE(validateSet(set));
}

// The last argument decides only whether empty text passes. IDs are stricter than text: a letter
// outside ASCII and a dot are both refused.
TEST(SetDocumentTests, TextRules) {
  EXPECT_TRUE(isValidText("", 4, true));
  EXPECT_FALSE(isValidText("", 4, false));
  EXPECT_FALSE(isValidText("abcde", 4, false));
  // The length 3 is needed: without it the string would end at the zero byte and the test would
  // see a valid "a".
  EXPECT_FALSE(isValidText(std::string("a\0b", 3), 4, false));
  // An overlong UTF-8 form of "/", which a strict decoder must refuse. The next line is a
  // well-formed three-byte character.
  EXPECT_FALSE(isValidText("\xC0\xAF", 4, false));
  EXPECT_TRUE(isValidText("\xE2\x80\x93", 4, false));
  EXPECT_FALSE(isValidId("caf\xC3\xA9"));
  EXPECT_FALSE(isValidId("a.b"));
}

// Backslashes count as separators and come out as "/", while "." and empty components vanish. A
// ".." component is refused wherever it stands, but dots inside a name are fine. A colon passes in
// an absolute path and is refused in a relative one, so "C:a.wav", a drive without a root, fails
// too.
TEST(SetDocumentTests, MediaPathRulesAndResolution) {
  struct Case {
    const char* path;
    bool valid;
    const char* resolved;  // with the folder "/sets/show"
  };
  const Case cases[] = {
      {"/music/a:b.wav", true, "/music/a:b.wav"},
      {"C:/music/a.wav", true, "C:/music/a.wav"},
      {"C:\\music\\a.wav", true, "C:/music/a.wav"},
      {"Music\\Sub\\a.wav", true, "/sets/show/Music/Sub/a.wav"},
      {"./Music//a.wav", true, "/sets/show/Music/a.wav"},
      {"Music/a:b.wav", false, ""},
      {"C:a.wav", false, ""},
      {"a/../b.wav", false, ""},
      {"..\\b.wav", false, ""},
      {"/music/..", false, ""},
      {"Music/", false, ""},
      {"", false, ""},
      {"a..b/c...wav", true, "/sets/show/a..b/c...wav"},
  };
  SetDocument set = fullSet();
  set.folder = "/sets/show";
  for (const Case& c : cases) {
    EXPECT_EQ(isValidMediaPath(c.path), c.valid) << c.path;
    // An invalid path must resolve to empty text, so the same table checks both functions.
    SetDocument::Media media{"m", c.path, "", 1.0, 0.0, kSetKindAudio};
    EXPECT_EQ(resolveMediaPath(set, media), c.resolved) << c.path;
  }
  // Without a folder a relative path has nothing to start from and resolves to empty text; an
  // absolute path is unaffected.
  set.folder.clear();
  EXPECT_EQ(resolveMediaPath(set, set.media[0]), "");
  EXPECT_EQ(resolveMediaPath(set, set.media[1]), "/abs/clip.mp4");
}

TEST(SetDocumentTests, RatesAndLengths) {
  SetDocument set = fullSet();
  set.baseBpm = 120.0;
  const SetDocument::Clip& audio = set.clips[1];  // 10..200.5 s of 128 BPM media
  // Audio is stretched to the set's tempo: 120 / 128 = 0.9375. The 190.5 source seconds then last
  // 203.2 s, and at 120 BPM, two beats a second, that is 406.4 beats.
  EXPECT_DOUBLE_EQ(clipRate(set, audio), 0.9375);
  EXPECT_DOUBLE_EQ(clipSeconds(set, audio), 190.5 / 0.9375);
  EXPECT_DOUBLE_EQ(clipLengthBeats(set, audio), 190.5 / 0.9375 * 2.0);
  // Beat 64 at two beats a second.
  EXPECT_DOUBLE_EQ(clipStartSeconds(set, audio), 32.0);
  EXPECT_DOUBLE_EQ(clipRate(set, set.clips[2]), 1.0);  // video
  // The clip looks its media up again on each call, so the change shows through the same
  // reference. An unknown BPM means no stretching.
  set.media[0].bpm = 0.0;
  EXPECT_DOUBLE_EQ(clipRate(set, audio), 1.0);
  // 3600 s at two beats a second; the set's length does not depend on its media.
  EXPECT_DOUBLE_EQ(setLengthBeats(set), 7200.0);
}

TEST(SetDocumentTests, EditsRestoreTheClipWhenRefused) {
  SetDocument set = fullSet();
  std::string error;
  ASSERT_TRUE(moveClip(set, "c2", "a1", 128.0, &error)) << error;
  EXPECT_EQ(set.clips[1].laneId, "a1");
  EXPECT_EQ(set.clips[1].startBeat, 128.0);

  // Taken after the successful move, so the comparisons below cover the whole document and not
  // just the clip that a refused edit tried to change.
  const SetDocument before = set;
  EXPECT_FALSE(moveClip(set, "c2", "v1", 8.0, &error));
  EXPECT_EQ(error, "Audio and video need matching lane types.");
  EXPECT_EQ(set, before);
  EXPECT_FALSE(trimClip(set, "c2", 5.0, 500.0, &error));
  EXPECT_EQ(error, "Clip placement or source trim is outside its valid range.");
  EXPECT_EQ(set, before);
  // An unknown clip ID has its own message, and the document stays untouched.
  EXPECT_FALSE(trimClip(set, "nope", 1.0, 2.0, &error));
  EXPECT_EQ(error, "Clip not found.");
  EXPECT_EQ(set, before);
  ASSERT_TRUE(trimClip(set, "c2", 1.0, 2.0, &error));
  EXPECT_EQ(set.clips[1].sourceInSeconds, 1.0);
  EXPECT_EQ(set.clips[1].sourceOutSeconds, 2.0);
}

TEST(SetDocumentTests, DefaultSetAndBlankDocument) {
  // An empty name selects the fallback title. The result must pass validation as it is, so it
  // needs an ID of its own.
  const SetDocument set = makeDefaultSet("");
  EXPECT_EQ(set.name, "Untitled Set");
  ASSERT_EQ(set.lanes.size(), 3u);
  EXPECT_EQ(set.lanes[0].name, "Audio 1");
  EXPECT_EQ(set.lanes[1].name, "Audio 2");
  EXPECT_EQ(set.lanes[2].name, "Video 1");
  EXPECT_EQ(set.lanes[2].kind, kSetKindVideo);
  EXPECT_EQ(set.playbackMode, kSetModeManual);
  EXPECT_TRUE(validateSet(set));
  EXPECT_EQ(makeDefaultSet("Friday").name, "Friday");
  std::string error;
  // A default-constructed document is only a blank to load into. It fails at the very first rule.
  EXPECT_FALSE(validateSet(SetDocument{}, &error));
  EXPECT_EQ(error, "Set needs a valid ID and name.");
}

TEST(SetIdThreadedTests, IdsAreUniqueAcrossThreadsAndValid) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  // Sized before the threads start, so each thread appends to its own inner vector and needs no
  // lock; the outer vector never moves.
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kPerThread; ++i) made[t].push_back(newSetId());
    });
  }
  // The vectors may be read only once their writers have ended.
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& ids : made) {
    for (const std::string& id : ids) {
      EXPECT_LE(id.size(), 50u);
      EXPECT_TRUE(isValidId(id));
      // The shape of an ID: three runs of lower-case hex digits joined by two hyphens, at most 50
      // characters.
      EXPECT_EQ(std::count(id.begin(), id.end(), '-'), 2);
      EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
      all.insert(id);
    }
  }
  // The set drops duplicates, so a single repeated ID makes it smaller than 4 * 2000 = 8000.
  EXPECT_EQ(all.size(), size_t(kThreads * kPerThread));
}

}  // namespace
}  // namespace zel
