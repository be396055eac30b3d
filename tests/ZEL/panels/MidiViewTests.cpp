/*
 * Checks the MIDI sheet at three levels: its text helpers on plain values, the sheet over a
 * recording fake bridge, and the sheet over the real bridge with scripted MIDI and HID devices. In
 * the fake tests, state is written into the bridge, copied to the model by a refresh and read back
 * from the widgets. Presses and edits go the other way and are checked in the bridge's recorded
 * calls or stored bindings. A change made to the bridge after the sheet is open needs a
 * refreshPublishedState before the widgets can show it.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "ZEL/AppRig.h"
#include "ZEL/panels/MidiMonitorList.h"
#include "ZEL/panels/MidiView.h"
#include "ZEL/panels/SheetProbe.h"
#include "ZEL/panels/Stepper.h"
#include "ZEL/window/Colours.h"
#include "controllers/cdj/CdjTestReports.h"

namespace zel::test {
namespace {

using View = MidiView;

const QString kNoController =
    QStringLiteral("no controller yet \u2014 press something on it first");
const QString kHint =
    QStringLiteral("Press a control on a CDJ or mixer to identify it, then load a preset.");

// Fields that are not passed, such as min and max, keep the struct's defaults, so tests about
// ranges set them afterwards.
BridgeMidiBinding binding(const std::string& address, const std::string& mode, int64_t slot,
                          int64_t modifier, const std::string& action = "playPause") {
  BridgeMidiBinding b;
  b.address = address;
  b.action = action;
  b.mode = mode;
  b.slot = slot;
  b.modifier = modifier;
  return b;
}

// The channel is the low four bits of the status byte, counted from 0: status 0x91 gives channel
// 1, which the monitor shows as "ch2". The port is fixed at 1.
BridgeMidiEvent event(uint8_t status, uint8_t data1, uint8_t data2, bool realtime,
                      const std::string& detail) {
  BridgeMidiEvent e;
  e.port = 1;
  e.channel = status & 0x0F;
  e.status = status;
  e.data1 = data1;
  e.data2 = data2;
  e.isRealtime = realtime;
  e.detail = detail;
  return e;
}

TEST(MidiViewTexts, SummariesLabelsAndRowsReadAsTheyShould) {
  struct Summary {
    BridgeMidiBinding binding;
    QString text;
  };
  // Slots are stored from 0 and shown from 1, so 7 reads "slot 8", and -1 reads "focus". A
  // modifier is shown as stored, and 0 leaves the shift part out.
  const Summary summaries[] = {
      {binding("a", "toggle", -1, 2), QStringLiteral("toggle \u00b7 focus \u00b7 shift 2")},
      {binding("a", "trigger", 0, 0), QStringLiteral("trigger \u00b7 slot 1")},
      {binding("a", "absolute", 7, 8), QStringLiteral("absolute \u00b7 slot 8 \u00b7 shift 8")}};
  for (const Summary& s : summaries) EXPECT_EQ(View::bindingSummary(s.binding), s.text);
  // One control can be bound once per modifier layer, so the address alone cannot identify a row.
  // The id joins address and modifier with the separator U+001F.
  EXPECT_NE(View::bindingRowId(binding("p* ch1 note 60", "trigger", 0, 0)),
            View::bindingRowId(binding("p* ch1 note 60", "trigger", 0, 1)));
  EXPECT_EQ(View::bindingRowId(binding("p* ch1 note 60", "trigger", 0, 1)),
            QStringLiteral("p* ch1 note 60\u001f1"));

  // After the name come the received count, the count the monitor had no room for (the cross) and
  // the lost count. A zero in either of the last two leaves its part out.
  EXPECT_EQ(View::portLabel({0, "DDJ-FLX4", 12, 0}), QStringLiteral("DDJ-FLX4 12"));
  EXPECT_EQ(View::portLabel({1, "Keys", 300, 44}), QStringLiteral("Keys 300 \u271544"));
  EXPECT_EQ(View::portLabel({2, "Pads", 90, 0, 7}), QStringLiteral("Pads 90 \u00b7 7 lost"));
  // The deck is stored from 0 as well: 2 reads "deck 3".
  EXPECT_EQ(View::playerLine({"CDJ-3000", "CDJ-3000 A", "ready", 2, true}),
            QStringLiteral("CDJ-3000 A \u2192 deck 3: ready"));

  // Two of the three events are marked realtime, so hiding them leaves just the note. Its bytes
  // are shown in hex: 60 is 3C and 100 is 64.
  const std::vector<BridgeMidiEvent> log{event(0xF8, 0, 0, true, "clock"),
                                         event(0x91, 60, 100, false, "note 60 vel 100"),
                                         event(0xF8, 0, 0, true, "clock")};
  EXPECT_EQ(View::monitorRows(log, true).size(), 3u);
  const auto filtered = View::monitorRows(log, false);
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_EQ(filtered[0].detail, "note 60 vel 100");
  EXPECT_EQ(MidiMonitorList::sourceText(log[1]), QStringLiteral("p1 ch2"));
  EXPECT_EQ(MidiMonitorList::bytesText(log[1]), QStringLiteral("91 3C 64"));
}

// The sheet over the engine model on the recording fake.
struct FakeSheet {
  FakeSheet() { bridge().ports = {{0, "DDJ-FLX4", 5, 0}}; }
  RecordingBridge& bridge() { return *app.bridge; }
  EngineModel& engine() { return *app.engine; }
  // Restores the mappings and refreshes the learn state before building the sheet, so whatever a
  // test put into the bridge beforehand is in the model when the first rows are made. Tests
  // therefore set the editing device and bindings first and call this afterwards.
  View& open() {
    engine().restoreMidiMappings();
    engine().refreshMidiLearnState();
    view = std::make_unique<View>(engine(), &window);
    view->show();
    return *view;
  }
  // Finds a picker by its accessible name, so renaming one in the sheet breaks these tests. It
  // returns a reference and has no null to give, so a missing picker throws and fails the test.
  QComboBox& picker(const QString& name) {
    for (QComboBox* box : view->findChildren<QComboBox*>()) {
      if (box->accessibleName() == name) return *box;
    }
    throw std::runtime_error("no picker");
  }
  Stepper& stepper(const QString& name) {
    for (Stepper* stepper : view->findChildren<Stepper*>()) {
      if (stepper->accessibleName() == name) return *stepper;
    }
    throw std::runtime_error("no stepper");
  }
  // Looks up the stored action id, not the visible label: "playPause", not "play / pause". An
  // unknown id gives index -1, which leaves the picker with no selection.
  void pick(const QString& action) {
    QComboBox& actions = picker(QStringLiteral("Action"));
    actions.setCurrentIndex(actions.findData(action));
  }
  QPushButton* learnButton() {
    QPushButton* found = visibleButton<QPushButton>(*view, QStringLiteral("Learn"));
    return found ? found : visibleButton<QPushButton>(*view, QStringLiteral("Listening\u2026"));
  }
  // Members are destroyed in reverse order, so the sheet goes first. That takes it out of its
  // parent window before the window could delete it a second time, and the engine it uses outlives
  // it.
  FakeApp app;
  QWidget window;
  std::unique_ptr<View> view;
};

TEST(MidiView, WithoutAControllerItHintsAndLearnOnlyExplains) {
  FakeSheet sheet;
  View& view = sheet.open();
  EXPECT_GE(view.minimumWidth(), View::kMinWidth);
  EXPECT_GE(view.minimumHeight(), View::kMinHeight);
  QLabel* hint = visibleLabel(view, kHint);
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->palette().color(QPalette::WindowText), orangeColour());
  EXPECT_EQ(visibleButton(view, QStringLiteral("Load preset")), nullptr);
  EXPECT_EQ(visibleButton(view, QStringLiteral("Clear bindings")), nullptr);
  // A listed port is not yet a controller: the hint stays until the bridge names an editing
  // device, even though "DDJ-FLX4 5" is already shown.
  EXPECT_TRUE(showsText(view, QStringLiteral("DDJ-FLX4 5")));
  sheet.learnButton()->click();
  EXPECT_EQ(view.status(), kNoController);
  EXPECT_TRUE(showsText(view, kNoController));
  // The press must stop at the sheet. Arming would have left a recorded call that starts with
  // "learn ".
  EXPECT_TRUE(std::none_of(sheet.bridge().calls.begin(), sheet.bridge().calls.end(),
                           [](const std::string& call) { return call.starts_with("learn "); }));
}

TEST(MidiView, LearnArmsWithTheRowsChoicesAndCancelsOnASecondPress) {
  FakeSheet sheet;
  sheet.bridge().editingDevice = "DDJ-FLX4";
  View& view = sheet.open();
  EXPECT_TRUE(showsText(view, QStringLiteral("DDJ-FLX4")));
  EXPECT_TRUE(showsText(view, QStringLiteral("0 bindings")));
  EXPECT_NE(visibleButton(view, QStringLiteral("Load preset")), nullptr);
  EXPECT_NE(visibleButton(view, QStringLiteral("Clear bindings")), nullptr);
  EXPECT_FALSE(showsText(view, kHint));

  // "stems" brings its own mode, toggle. "playPause" has none, so the toggle picked before it
  // stays.
  sheet.pick(QStringLiteral("stems"));
  EXPECT_EQ(sheet.picker(QStringLiteral("Mode")).currentText(), QStringLiteral("toggle"));
  sheet.pick(QStringLiteral("playPause"));
  EXPECT_EQ(sheet.picker(QStringLiteral("Mode")).currentText(), QStringLiteral("toggle"));
  EXPECT_FALSE(sheet.stepper(QStringLiteral("Key shift step")).isVisibleTo(&view));
  sheet.stepper(QStringLiteral("Slot")).setValue(-1);
  EXPECT_EQ(sheet.stepper(QStringLiteral("Slot")).labelText(), QStringLiteral("slot focus"));
  sheet.stepper(QStringLiteral("Modifier")).setValue(2);
  EXPECT_EQ(sheet.stepper(QStringLiteral("Modifier")).labelText(), QStringLiteral("shift 2"));

  sheet.learnButton()->click();
  // The recorded call holds action, slot, mode, modifier and key shift step in that order. Slot -1
  // goes through unchanged and means the focused deck's slot in the sheet's text.
  EXPECT_EQ(sheet.bridge().calls.back(), "learn playPause -1 toggle 2 0.000000");
  EXPECT_EQ(view.status(), QStringLiteral("press the control to bind"));
  EXPECT_TRUE(sheet.engine().midiLearning());
  EXPECT_NE(visibleButton(view, QStringLiteral("Listening\u2026")), nullptr);
  sheet.learnButton()->click();
  EXPECT_EQ(view.status(), QStringLiteral("learn cancelled"));
  EXPECT_FALSE(sheet.engine().midiLearning());
  EXPECT_NE(visibleButton(view, QStringLiteral("Learn")), nullptr);
}

TEST(MidiView, OnlyAKeyShiftLearnSendsTheStep) {
  FakeSheet sheet;
  sheet.bridge().editingDevice = "DDJ-FLX4";
  View& view = sheet.open();
  sheet.pick(QStringLiteral("keyShift"));
  Stepper& step = sheet.stepper(QStringLiteral("Key shift step"));
  ASSERT_TRUE(step.isVisibleTo(&view));
  const std::pair<int, QString> labels[] = {
      {-1, QStringLiteral("\u22121")}, {0, QStringLiteral("reset")}, {1, QStringLiteral("+1")}};
  // The loop ends on 1 and leaves the stepper there, which is the 1.000000 in the learn call
  // below.
  for (const auto& [value, label] : labels) {
    step.setValue(value);
    EXPECT_EQ(step.labelText(), label);
  }
  sheet.learnButton()->click();
  EXPECT_EQ(sheet.bridge().calls.back(), "learn keyShift 0 trigger 0 1.000000");
  // This second press cancels the armed learn. Without it the next press would cancel instead of
  // arming "sync".
  sheet.learnButton()->click();
  sheet.pick(QStringLiteral("sync"));
  EXPECT_FALSE(step.isVisibleTo(&view));
  sheet.learnButton()->click();
  // The hidden stepper was left at 1, yet the step sent is 0. The mode moved from trigger to
  // toggle because picking "sync" selects it.
  EXPECT_EQ(sheet.bridge().calls.back(), "learn sync 0 toggle 0 0.000000");
}

TEST(MidiView, ACaptureClosingAndClearingReportAndEndLearning) {
  FakeSheet sheet;
  sheet.bridge().editingDevice = "DDJ-FLX4";
  View& view = sheet.open();
  sheet.learnButton()->click();
  // Plays the part of a captured control: the learn flag drops and an address appears. The sheet
  // learns of it at the refresh, which turns the two into the "bound" status.
  sheet.bridge().learning = false;
  sheet.bridge().lastLearned = "p* ch1 note 60";
  sheet.bridge().bindings = {binding("p* ch1 note 60", "trigger", 0, 0),
                             binding("p* ch1 note 60", "trigger", 0, 1, "sync")};
  sheet.engine().refreshPublishedState();
  EXPECT_EQ(view.status(), QStringLiteral("bound p* ch1 note 60"));
  EXPECT_TRUE(showsText(view, QStringLiteral("2 bindings")));
  auto* list = view.findChild<QListWidget*>();
  ASSERT_EQ(list->count(), 2);
  EXPECT_TRUE(showsText(view, QStringLiteral("trigger \u00b7 slot 1 \u00b7 shift 1")));

  // Both layers' rows remove one at a time.
  auto removeRow = [&](int row) {
    list->itemWidget(list->item(row))->findChild<QToolButton*>()->click();
  };
  // The later row goes first, so the other one is still row 0. The recorded call ends in the
  // modifier, which is what tells two rows with the same address apart.
  removeRow(1);
  EXPECT_EQ(sheet.bridge().calls.back(), "remove p* ch1 note 60 1");
  ASSERT_EQ(list->count(), 1);
  removeRow(0);
  EXPECT_EQ(sheet.bridge().calls.back(), "remove p* ch1 note 60 0");
  // An empty list still holds one item, the placeholder text, so a count of 1 does not mean that
  // one binding is left.
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("Nothing bound on this device yet."));

  sheet.bridge().bindings = {binding("p* ch1 cc 7", "absolute", 0, 0)};
  sheet.engine().refreshPublishedState();
  visibleButton(view, QStringLiteral("Clear bindings"))->click();
  EXPECT_EQ(view.status(), QStringLiteral("bindings cleared"));
  EXPECT_TRUE(sheet.engine().midiBindings().empty());

  sheet.learnButton()->click();
  ASSERT_TRUE(sheet.engine().midiLearning());
  // Closing has to end the learn in both the bridge and the model, and stop the monitor too.
  view.close();
  EXPECT_FALSE(sheet.engine().midiLearning());
  EXPECT_FALSE(sheet.bridge().learning);
  EXPECT_FALSE(sheet.engine().monitoringMidi());
}

TEST(MidiView, APresetsOutcomeShowsInTheStatusLine) {
  FakeSheet sheet;
  sheet.bridge().editingDevice = "DDJ-FLX4";
  // The scripted result of a load: it succeeded, with no error text and 40 bindings. The 40 comes
  // back in the status line.
  sheet.bridge().mappingLoad = {true, "", 40, 0};
  View& view = sheet.open();
  QMenu* menu = visibleButton<QToolButton>(view, QStringLiteral("Load preset"))->menu();
  QStringList names;
  // Names are collected in menu order, so an index into this list is also the index of the menu's
  // action.
  for (QAction* action : menu->actions()) names << action->text();
  EXPECT_TRUE(names.contains(QStringLiteral("DDJ-FLX4")));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  menu->actions()[names.indexOf(QStringLiteral("DDJ-FLX4"))]->trigger();
  // A preset that can be read finishes loading later, so the status is checked after the mappings
  // settle. The unreadable one below reports at once.
  ASSERT_TRUE(settleMidiMappings(sheet.engine()));
  EXPECT_EQ(view.status(), QStringLiteral("loaded DDJ-FLX4: 40 bindings"));
  menu->actions()[names.indexOf(QStringLiteral("TEST-LATIN1"))]->trigger();
  EXPECT_EQ(view.status(), QStringLiteral("could not read preset TEST-LATIN1"));
}

TEST(MidiView, MixerControlSwitchIsTheEnginesSetting) {
  FakeSheet sheet;
  View& view = sheet.open();
  QCheckBox* mc = visibleButton<QCheckBox>(view, QStringLiteral("MC"));
  ASSERT_NE(mc, nullptr);
  EXPECT_FALSE(mc->isChecked());
  mc->click();
  // One click has to reach three places: the model's flag, the bridge and the saved settings.
  EXPECT_TRUE(sheet.engine().mixerControlEnabled());
  EXPECT_EQ(sheet.bridge().calls.back(), "mixer on");
  EXPECT_TRUE(sheet.app.settings.value(EngineModel::kMixerControlKey).toBool());
}

// A MIDI backend that failed says so instead of "Nothing received", and the
// ports that got no slot are listed with the reason.
TEST(MidiView, BackendErrorsAndLeftOutPortsAreShown) {
  FakeSheet sheet;
  View& view = sheet.open();
  EXPECT_TRUE(showsText(view, QStringLiteral("Nothing received. Press a control.")));
  // The fields are the backend's name, its error text and the ports left out, each with a reason.
  // The error becomes one line and each port another, which makes three lines here.
  sheet.bridge().midi = {"JACK",
                         "jack_client_open failed: 17",
                         {{"Midi Through Port-0", "a pass-through port, never connected"},
                          {"track 9", "all 8 ports are taken"}}};
  sheet.engine().refreshPublishedState();
  const QString lines = QStringLiteral(
      "MIDI (JACK): jack_client_open failed: 17\n"
      "left out: Midi Through Port-0 (a pass-through port, never connected)\n"
      "left out: track 9 (all 8 ports are taken)");
  EXPECT_EQ(View::statusLines(sheet.engine().midiStatus()).join('\n'), lines);
  QLabel* problems = visibleLabel(view, lines);
  ASSERT_NE(problems, nullptr);
  EXPECT_EQ(problems->palette().color(QPalette::WindowText), orangeColour());
  EXPECT_TRUE(showsText(view, QStringLiteral("No MIDI: jack_client_open failed: 17")));
  // An empty error and an empty list mean that nothing is wrong: the orange lines go away and the
  // monitor returns to its usual empty text.
  sheet.bridge().midi = {"JACK", "", {}};
  sheet.engine().refreshPublishedState();
  EXPECT_FALSE(showsText(view, lines));
  EXPECT_TRUE(showsText(view, QStringLiteral("Nothing received. Press a control.")));
}

// Knobs and sliders show their range, and changing it reaches the bridge.
TEST(MidiView, AKnobsRangeCanBeChanged) {
  FakeSheet sheet;
  sheet.bridge().editingDevice = "DDJ-FLX4";
  BridgeMidiBinding eq = binding("p* ch1 cc 15", "absolute", 0, 0, "eqLow");
  eq.max = 2.0;
  sheet.bridge().bindings = {eq, binding("p* ch1 note 11", "trigger", 0, 0)};
  View& view = sheet.open();
  // An absolute binding's row has two fields, the low end and then the high end. The trigger
  // binding's row has none, so two bindings give two fields.
  QList<QDoubleSpinBox*> ends = view.findChildren<QDoubleSpinBox*>();
  ASSERT_EQ(ends.size(), 2) << "only the knob has a range";
  EXPECT_EQ(ends[0]->value(), 0.0);
  EXPECT_EQ(ends[1]->value(), 2.0);
  ends[1]->setValue(1.5);
  // Setting a value from code does not make Qt send editingFinished, so the test sends it as
  // leaving the field would.
  emit ends[1]->editingFinished();
  EXPECT_EQ(sheet.bridge().bindings[0].max, 1.5);
  EXPECT_EQ(sheet.engine().midiBindings()[0].max, 1.5);
}

// Messages the monitor had no room to show were routed all the same: only a
// port whose messages never arrived is red.
TEST(MidiView, OnlyAPortThatLostMessagesIsRed) {
  FakeSheet sheet;
  // "Pads" has 12 messages that were not shown and none lost, and "Drums" has 7 lost. Just the
  // last count turns a label red.
  sheet.bridge().ports = {{0, "Keys", 3, 0}, {1, "Pads", 900, 12}, {2, "Drums", 50, 0, 7}};
  View& view = sheet.open();
  sheet.engine().refreshPublishedState();
  QLabel* quiet = visibleLabel(view, QStringLiteral("Keys 3"));
  QLabel* unshown = visibleLabel(view, QStringLiteral("Pads 900 \u271512"));
  QLabel* losing = visibleLabel(view, QStringLiteral("Drums 50 \u00b7 7 lost"));
  ASSERT_NE(quiet, nullptr);
  ASSERT_NE(unshown, nullptr);
  ASSERT_NE(losing, nullptr);
  EXPECT_NE(quiet->palette().color(QPalette::WindowText), redColour());
  EXPECT_NE(unshown->palette().color(QPalette::WindowText), redColour());
  EXPECT_EQ(losing->palette().color(QPalette::WindowText), redColour());
}

// The real bridge: messages the platform lost on the way (its ring was
// full) are counted on their port and shown in red.
TEST(MidiView, MessagesLostOnTheWayAreCountedAndShown) {
  RealApp app;
  const auto pads = app.midi->addSource("Pads");
  app.engine->start();
  ASSERT_TRUE(app.engine->running());
  QWidget window;
  View view(*app.engine, &window);
  view.show();
  app.midi->play(pads, {0x90, 60, 100});
  app.midi->loseMessages(pads, 7);
  // The frame tick comes before the refresh, and the count is then read from the model's published
  // ports.
  app.engine->frameTick();
  app.engine->refreshPublishedState();
  ASSERT_EQ(app.engine->midiPorts().size(), 1u);
  EXPECT_EQ(app.engine->midiPorts()[0].lostCount, 7);
  // The 7 lost messages are not part of the received count, which stays at 1 for the one note
  // played.
  QLabel* losing = visibleLabel(view, QStringLiteral("Pads 1 \u00b7 7 lost"));
  ASSERT_NE(losing, nullptr);
  EXPECT_EQ(losing->palette().color(QPalette::WindowText), redColour());
  app.engine->stop();
}

// A tempo range reads and edits in percent around rate 1.0: "up to +16 %"
// is stored as rates 1.0 .. 1.16, and a range that never reaches 0 % is
// refused with the reason.
TEST(MidiView, TempoRangesReadAndEditInPercent) {
  FakeSheet sheet;
  sheet.bridge().editingDevice = "DDJ-FLX4";
  BridgeMidiBinding tempo = binding("p* ch1 cc 0", "absolute", 0, 0, "rate");
  // This range is stored as offsets around 0, not as rates around 1.0, and has to read in percent
  // as well: -0.08 shows as -8 and 0.08 as 8.
  tempo.min = -0.08;
  tempo.max = 0.08;
  sheet.bridge().bindings = {tempo};
  View& view = sheet.open();
  // Searches again on each use, because an edit replaces the row and pointers kept from before
  // would belong to the old one.
  const auto ends = [&] { return view.findChildren<QDoubleSpinBox*>(); };
  ASSERT_EQ(ends().size(), 2);
  EXPECT_DOUBLE_EQ(ends()[0]->value(), -8.0);
  EXPECT_DOUBLE_EQ(ends()[1]->value(), 8.0);
  EXPECT_EQ(ends()[1]->suffix(), QStringLiteral(" %"));

  // Both fields are set before the single signal, which stores both ends: 0 % becomes rate 1.0 and
  // 16 % becomes 1.16.
  ends()[0]->setValue(0.0);
  ends()[1]->setValue(16.0);
  emit ends()[1]->editingFinished();
  EXPECT_DOUBLE_EQ(sheet.bridge().bindings[0].min, 1.0);
  EXPECT_DOUBLE_EQ(sheet.bridge().bindings[0].max, 1.16);
  // Qt holds a deferred deletion until its event is handled, and no event loop runs here. Without
  // this call the old row's fields would still be found beside the new ones.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the old row
  ASSERT_EQ(ends().size(), 2);
  EXPECT_DOUBLE_EQ(ends()[0]->value(), 0.0);
  EXPECT_DOUBLE_EQ(ends()[1]->value(), 16.0);

  // A range from 4 % to 16 % leaves out 0 %, so it is refused and the stored low end stays at 1.0.
  ends()[0]->setValue(4.0);
  emit ends()[0]->editingFinished();
  EXPECT_DOUBLE_EQ(sheet.bridge().bindings[0].min, 1.0) << "refused";
  EXPECT_DOUBLE_EQ(ends()[0]->value(), 0.0) << "the field shows the stored range again";
  // The status is optional, so it is checked before the text is read through it.
  ASSERT_TRUE(view.status());
  EXPECT_TRUE(view.status()->startsWith(QStringLiteral("a tempo range must reach 0 %")));
}

// The real bridge with scripted devices: a stream of clock messages fills the
// log ring beside a note; the monitor keeps 200 lines and hides the clock.
TEST(MidiView, TheMonitorFillsFromTheRealLogAndFiltersTheClock) {
  RealApp app;
  const auto clock = app.midi->addSource("Clock", true, app.midi->addDestination("Clock"));
  app.engine->start();
  ASSERT_TRUE(app.engine->running());
  QWidget window;
  // Puts a message into the log before the sheet exists, so that the check for an emptied monitor
  // below has something to empty.
  app.midi->play(clock, {0xF8});
  app.engine->setMonitoringMidi(true);
  app.engine->refreshPublishedState();
  ASSERT_FALSE(app.engine->midiLog().empty());
  app.engine->setMonitoringMidi(false);
  {
    View view(*app.engine, &window);
    view.show();
    EXPECT_TRUE(app.engine->midiLog().empty()) << "opening empties the monitor";
    // 300 messages are more than the 200 lines kept, so the log ends up exactly at its limit after
    // the refreshes.
    for (int i = 0; i < 300; ++i) app.midi->play(clock, {0xF8});
    for (int pass = 0; pass < 6; ++pass) app.engine->refreshPublishedState();
    auto* monitor = view.findChild<MidiMonitorList*>();
    EXPECT_EQ(app.engine->midiLog().size(), 200u);
    // The clock is filtered in the list and not in the log: 200 entries are held while no row is
    // shown. That is why ticking the box brings them up without another refresh.
    EXPECT_EQ(monitor->rowCount(), 0);
    EXPECT_TRUE(showsText(view, QStringLiteral("Nothing received. Press a control.")));
    QCheckBox* clockBox = visibleButton<QCheckBox>(view, QStringLiteral("Clock"));
    clockBox->click();
    EXPECT_EQ(monitor->rowCount(), 200);
    EXPECT_EQ(monitor->row(0).detail, "clock");
    EXPECT_FALSE(showsText(view, QStringLiteral("Nothing received. Press a control.")));
    // Hides the clock again, so that the note alone makes up the single row checked below.
    clockBox->click();

    app.midi->play(clock, {0x90, 60, 100});
    app.engine->refreshPublishedState();
    ASSERT_EQ(monitor->rowCount(), 1);
    EXPECT_EQ(monitor->row(0).detail, "note 60 vel 100");
    saveSheetArtefact(view, QStringLiteral("midi-sheet.png"));
  }
  // The block above has already destroyed the sheet, so it is gone before the engine stops.
  app.engine->stop();
}

TEST(MidiView, ACdjAttachedOverHidShowsItsPlayerRow) {
  RealApp app;
  app.engine->start();
  ASSERT_TRUE(app.engine->running());
  QWidget window;
  View view(*app.engine, &window);
  view.show();
  EXPECT_FALSE(showsText(view, QStringLiteral("CDJ HID")));
  app.hid->addDevice(legacy(kCdj2000Nxs, "B"));
  // The order matters: the device is attached, the bridge runs its main-thread tasks, and then the
  // refresh publishes the player to the model that the sheet reads.
  app.bridge->runMainThreadTasks();
  app.engine->refreshPublishedState();
  ASSERT_EQ(app.engine->hidPlayers().size(), 1u);
  EXPECT_TRUE(showsText(view, QStringLiteral("CDJ HID")));
  // The expected text is built from the published player, so this checks that the row is shown,
  // while the wording itself is checked in the text test above.
  EXPECT_TRUE(showsText(view, View::playerLine(app.engine->hidPlayers()[0])));
  app.engine->stop();
}

}  // namespace
}  // namespace zel::test
