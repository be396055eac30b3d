/*
 * Checks the table behind the sheet's action picker: which ids it offers, which mode each one
 * preselects, and that the router can learn them. The first two tests read the table and the mode
 * lookup directly. The last one sends a note per action through the real bridge, so an id that the
 * picker knows but the router does not is caught.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ZEL/AppRig.h"
#include "ZEL/panels/MidiLearnActions.h"
#include "controllers/midi/MidiBinding.h"

namespace zel {
namespace {

TEST(MidiLearnActions, ThePickerOffersExactlyTheLearnableActions) {
  const auto& actions = midiLearnActions();
  std::set<std::string_view> ids;
  for (const MidiLearnAction& action : actions) {
    // A set's insert reports false for an id it already holds, so a duplicate fails here by name.
    EXPECT_TRUE(ids.insert(action.id).second) << action.id;
    EXPECT_FALSE(action.label.empty()) << action.id;
  }
  // Adding or removing an action changes this count and the binding count in the router test
  // below.
  EXPECT_EQ(ids.size(), 67u);
  EXPECT_EQ(actions.front().id, "browseScroll");
  EXPECT_EQ(actions[4].id, "playPause");
  EXPECT_EQ(actions[4].label, "play / pause");
  EXPECT_EQ(actions.back().id, "mcBeatJumpCycle");
  for (const char* hidden : {"none", "play", "pause", "filterResonance", "masterGain", "fxEffect",
                             "fxMode", "fxResonance", "bankSet"}) {
    EXPECT_FALSE(ids.count(hidden)) << hidden;
  }
  EXPECT_EQ(midiLearnModes(), (std::array<std::string_view, 5>{"trigger", "toggle", "momentary",
                                                               "absolute", "relative"}));
}

TEST(MidiLearnActions, PickingAnActionSelectsItsModeOrKeepsThePickedOne) {
  struct Case {
    std::string_view action;
    std::optional<std::string_view> mode;
  };
  // An empty optional means the picked mode stays. The lookup is exact: "stems" gives toggle,
  // while "Stems" and the empty id give nothing.
  const Case cases[] = {{"browseScroll", "relative"}, {"mcRotary", "absolute"},
                        {"stems", "toggle"},          {"trackSearch", "momentary"},
                        {"keyShift", "trigger"},      {"mcBeatJumpCycle", "trigger"},
                        {"playPause", std::nullopt},  {"fader", std::nullopt},
                        {"Stems", std::nullopt},      {"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(defaultLearnMode(c.action), c.mode) << c.action;
}

// Each id is learned on the real bridge's router from a note on a scripted
// device: the binding it makes names that action, so the engine knows them all.
TEST(MidiLearnActions, EveryActionIsLearnedOnTheRealRouter) {
  test::RealApp app;
  const auto keys = app.midi->addSource("Keys", true, app.midi->addDestination("Keys"));
  app.engine->start();
  ASSERT_TRUE(app.engine->running());
  EngineBridge& bridge = app.bridge->bridge();
  // Each action gets a note of its own, so no binding lands on an earlier one's address. The 67
  // actions use notes 0 to 66, within MIDI's limit of 127.
  uint8_t note = 0;
  for (const MidiLearnAction& action : midiLearnActions()) {
    const std::string id(action.id);
    EXPECT_NE(midiActionFromName(id.c_str()), 0) << id;
    bridge.midiLearn(id, 0, defaultLearnMode(action.id).value_or("trigger"), 0, 0);
    ASSERT_TRUE(bridge.midiLearning()) << id;
    app.midi->play(keys, {0x90, note++, 100});
    // No polling is needed here: the scripted note is expected to end the learn before play
    // returns.
    ASSERT_FALSE(bridge.midiLearning()) << id;
    EXPECT_EQ(bridge.midiBindings().back().action, id);
  }
  EXPECT_EQ(bridge.midiBindings().size(), 67u);
  app.engine->stop();
}

}  // namespace
}  // namespace zel
