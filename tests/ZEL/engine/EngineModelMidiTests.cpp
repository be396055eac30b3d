/*
 * Checks how MIDI mappings are learned, stored in the settings, restored at start and replaced by
 * presets, and how the monitor log and the player list are published. Mapping texts are read on
 * another thread and applied from the event loop, so a test either settles the reads first or
 * deliberately acts while one is under way. The fixture runs the real bridge on scripted MIDI and
 * HID devices, with one settings entry per device name. The tests on the fake bridge count the
 * calls instead.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QVariantMap>
#include <fstream>

#include "ZEL/AppRig.h"
#include "ZEL/engine/MidiPresets.h"
#include "controllers/cdj/CdjTestReports.h"

namespace zel {
namespace {

using test::FakeApp;
using test::RealApp;
using test::settleMidiMappings;

// The presets' status texts below spell out the same 40, so they change together with this number.
constexpr int kFlx4PresetBindings = 40;

// A preset that cannot be read fails the test here but still returns its text, so the caller
// carries on.
QString presetText(const QString& name) {
  const MidiPresetText preset = readBuiltInMidiPreset(name);
  EXPECT_EQ(preset.status, MidiPresetText::Status::Read) << name.toStdString();
  return preset.text;
}

// The status line a preset load ends with.
QString presetStatus(EngineModel& engine, const QString& name) {
  // The spy has to exist before the load, because some statuses may arrive during the call itself.
  // The event loop is only run when none did.
  QSignalSpy status(&engine, &EngineModel::midiPresetLoaded);
  engine.loadMidiPreset(name);
  if (status.isEmpty() && !status.wait(60000)) return QStringLiteral("(no status)");
  return status.takeFirst().at(0).toString();
}

// The model over the real bridge; controllers are scripted MIDI sources.
class EngineModelMidi : public testing::Test {
 protected:
  // The source is tied to a destination of the same name, so the scripted device works in both
  // directions.
  platform::MidiEndpoint addDevice(const std::string& name) {
    return app.midi->addSource(name, true, app.midi->addDestination(name));
  }
  // Started, with the mapping reads it began applied.
  void start() {
    app.engine->start();
    ASSERT_TRUE(app.engine->running()) << app.engine->startupError().value_or("").toStdString();
    ASSERT_TRUE(settleMidiMappings(*app.engine));
  }
  // Without an entry in the settings this is an empty map, so callers can look up a device without
  // checking first.
  QVariantMap stored() { return app.settings.value(EngineModel::kMidiMappingsKey).toMap(); }
  // Adds to what is stored, so entries of other devices survive. The text is a QVariant because
  // the settings hold one.
  void store(const QString& device, const QVariant& text) {
    QVariantMap map = stored();
    map.insert(device, text);
    app.settings.setValue(EngineModel::kMidiMappingsKey, map);
  }
  // Makes the port's device the edited one and reads its bindings.
  std::vector<BridgeMidiBinding> bindingsOf(int64_t port) {
    app.bridge->bindMidiPort(port);
    return app.bridge->midiBindings();
  }

  RealApp app;
};

TEST_F(EngineModelMidi, ALearnedBindingIsBackAfterARestartAndGoesWithItsLastBinding) {
  const auto keys = addDevice("Keys");
  start();
  app.engine->refreshMidiLearnState();
  EXPECT_EQ(app.engine->midiEditingDevice(), "Keys");
  EXPECT_TRUE(app.engine->midiBindings().empty());

  app.bridge->bridge().midiLearn("playPause", 0, "trigger", 0, 0);
  app.engine->refreshMidiLearnState();
  EXPECT_TRUE(app.engine->midiLearning());
  EXPECT_FALSE(stored().contains("Keys")) << "nothing learned yet";
  // A note-on for channel 1, note 60, velocity 100. The learn takes it, and the refresh that
  // follows publishes the binding and saves it.
  app.midi->play(keys, {0x90, 60, 100});
  app.engine->refreshMidiLearnState();
  EXPECT_FALSE(app.engine->midiLearning());
  EXPECT_EQ(app.engine->midiLastLearned(), "p* ch1 note 60");
  ASSERT_EQ(app.engine->midiBindings().size(), 1u);
  EXPECT_TRUE(stored().value("Keys").toString().contains("playPause"));

  // Stop, make and start act as a restart: the new engine can know the binding only from the
  // settings.
  app.engine->stop();
  app.make();
  start();
  app.engine->refreshMidiLearnState();
  ASSERT_EQ(app.engine->midiBindings().size(), 1u);
  EXPECT_EQ(app.engine->midiBindings()[0].address, "p* ch1 note 60");
  EXPECT_EQ(app.engine->midiBindings()[0].action, "playPause");

  // Note 61 was never bound, so the removal reports false and the stored entry has to survive.
  EXPECT_FALSE(app.engine->removeMidiBinding("p* ch1 note 61", 0));
  EXPECT_TRUE(stored().contains("Keys"));
  EXPECT_TRUE(app.engine->removeMidiBinding("p* ch1 note 60", 0));
  EXPECT_TRUE(app.engine->midiBindings().empty());
  EXPECT_FALSE(stored().contains("Keys")) << "a mapping without bindings is not kept";
}

// A controller keeps one name whatever bridge brings it in, so a mapping
// follows it: one an earlier build saved under a2jmidid's spelling comes
// back through jackd's sequencer bridge and is saved under the stable name.
TEST_F(EngineModelMidi, AMappingSavedUnderAnEarlierSpellingFollowsTheController) {
  store("DDJ-FLX4 MIDI 1",
        "zel-mapping 1\ndevice Mine\n"
        "bind -1 note 0 60 playPause 0 trigger twos 0 1 0.01 0 Play\n"
        "bind -1 note 0 61 sync 0 toggle twos 0 1 0.01 0 Sync\n");
  addDevice("PIONEER-DDJ-FLX4");
  start();
  const std::vector<BridgeMidiBinding> bindings = bindingsOf(0);
  // Two bindings, not the preset's 40, show that the stored mapping was found despite the
  // different spelling.
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_EQ(app.bridge->midiEditingDevice(), "DDJ-FLX4");
  EXPECT_EQ(bindings[0].action, "playPause");
  app.engine->refreshMidiLearnState();
  // Removing one of the two leaves a mapping worth saving, and it has to appear under the stable
  // name only.
  ASSERT_TRUE(app.engine->removeMidiBinding("p* ch1 note 61", 0));
  EXPECT_TRUE(stored().value("DDJ-FLX4").toString().contains("playPause"));
  EXPECT_FALSE(stored().contains("DDJ-FLX4 MIDI 1")) << "the stable name takes the entry over";
}

TEST_F(EngineModelMidi, CancelledLearnSavesNothing) {
  const auto keys = addDevice("Keys");
  start();
  app.engine->refreshMidiLearnState();
  app.bridge->bridge().midiLearn("sync", 0, "trigger", 0, 0);
  app.engine->refreshMidiLearnState();
  app.engine->cancelMidiLearn();
  EXPECT_FALSE(app.engine->midiLearning());
  // Played after the cancel, the note must neither become a binding nor reach the settings.
  app.midi->play(keys, {0x90, 60, 100});
  app.engine->refreshMidiLearnState();
  EXPECT_TRUE(app.engine->midiBindings().empty());
  EXPECT_FALSE(app.settings.contains(EngineModel::kMidiMappingsKey));
}

TEST_F(EngineModelMidi, AKnownDeviceWithoutAMappingGetsItsPresetUnsaved) {
  addDevice("DDJ-FLX4 MIDI 1");
  addDevice("Keys");
  start();
  const auto ports = app.engine->midiPorts();
  ASSERT_EQ(ports.size(), 2u);
  // Checked before the loop, because bindingsOf() changes which device is edited.
  EXPECT_EQ(app.bridge->midiEditingDevice(), "Keys") << "the last port is edited";
  for (const BridgeMidiPort& port : ports) {
    const size_t want = port.name == "Keys" ? 0 : kFlx4PresetBindings;
    EXPECT_EQ(bindingsOf(port.port).size(), want) << port.name;
  }
  // A preset given automatically is not written, so the settings key does not even exist.
  EXPECT_FALSE(app.settings.contains(EngineModel::kMidiMappingsKey));
}

// A controller plugged in after start gets its preset at once, and its
// router goes when it is unplugged.
TEST_F(EngineModelMidi, AControllerPluggedInLaterGetsItsPresetAndLosesItWhenUnplugged) {
  start();
  // Plugging or unplugging reaches the model through the frame ticks and the refresh. Settling
  // afterwards applies the mapping reads that a new port began.
  const auto refresh = [this] {
    for (int frame = 0; frame < 8; ++frame) app.engine->frameTick();
    app.engine->refreshPublishedState();
    EXPECT_TRUE(settleMidiMappings(*app.engine));
  };
  const platform::MidiEndpoint flx4 = addDevice("DDJ-FLX4 MIDI 1");
  refresh();
  ASSERT_EQ(app.engine->midiPorts().size(), 1u);
  EXPECT_EQ(bindingsOf(0).size(), size_t{kFlx4PresetBindings});
  app.midi->remove(flx4);
  refresh();
  EXPECT_TRUE(app.engine->midiPorts().empty());
  // The rig itself is asked, since an empty port list alone would not show that the router is
  // gone.
  EXPECT_EQ(app.bridge->bridge().withMidiRig([](MidiRig& rig) { return rig.find("DDJ-FLX4"); }),
            nullptr);
  EXPECT_EQ(app.bridge->midiEditingDevice(), "");
}

TEST_F(EngineModelMidi, AStoredMappingIsToppedUpFromThePresetItNames) {
  QStringList lines = presetText("DDJ-FLX4").split('\n');
  // The braces evaluate from left to right: removed[0] is the empty piece after the final newline,
  // removed[1] the last binding and removed[2] the one before it.
  const QStringList removed = {lines.takeLast(), lines.takeLast(), lines.takeLast()};
  ASSERT_TRUE(removed[0].isEmpty());
  ASSERT_TRUE(removed[1].startsWith("bind") && removed[2].startsWith("bind"));
  struct Case {
    const char* name;
    QString text;
    size_t bindings;
    bool saved;
  };
  // The first row stores 38 bindings, so topping up restores 40 and saves the result. The added "#
  // mine" line makes the second text differ from the plain preset, so any rewrite would show as a
  // change.
  const Case cases[] = {
      {"two bindings missing", lines.join('\n'), kFlx4PresetBindings, true},
      {"nothing missing", "# mine\n" + presetText("DDJ-FLX4"), kFlx4PresetBindings, false},
      // Not a mapping: the entry stays and the device gets its preset.
      {"no header", "device DDJ-FLX4\n" + lines.mid(4).join('\n'), kFlx4PresetBindings, false},
  };
  addDevice("My DDJ-FLX4");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.engine->stop();
    app.make();
    app.settings.clear();
    // Stored after make() and clear() but before start(), which reads it. The entry is keyed with
    // a dash where the port's name has a space.
    store("My-DDJ-FLX4", c.text);
    start();
    EXPECT_EQ(app.bridge->midiBindings().size(), c.bindings);
    const QString now = stored().value("My-DDJ-FLX4").toString();
    // Saved means that the stored text no longer equals what was put in, so an unwanted save fails
    // the test just like a missing one.
    EXPECT_EQ(now != c.text, c.saved);
    if (c.saved) {
      EXPECT_TRUE(now.contains(removed[1]) && now.contains(removed[2]));
    }
  }
}

// A learn that ends while the device's stored mapping is still being read
// leaves the stored text alone; the read lands over it.
TEST_F(EngineModelMidi, AnEditWhileTheStoredMappingIsReadLeavesItStored) {
  const QString text =
      "zel-mapping 1\ndevice Keys\nbind -1 note 0 60 playPause -1 trigger twos 0 1 0.01 0 Play\n";
  store("Keys", text);
  const auto keys = addDevice("Keys");
  // Starts the engine directly, because the fixture's start() would settle the read that this test
  // needs to be unfinished.
  app.engine->start();
  ASSERT_TRUE(app.engine->readingMidiMappings());
  app.engine->refreshMidiLearnState();
  app.bridge->bridge().midiLearn("sync", 0, "trigger", 0, 0);
  app.engine->refreshMidiLearnState();
  // Note 61 ends the learn and is reported as learned, yet saving now would overwrite a stored
  // mapping that has not been applied.
  app.midi->play(keys, {0x90, 61, 100});
  app.engine->refreshMidiLearnState();
  EXPECT_EQ(app.engine->midiLastLearned(), "p* ch1 note 61");
  EXPECT_EQ(stored().value("Keys").toString(), text);

  ASSERT_TRUE(settleMidiMappings(*app.engine));
  // Only the stored note 60 is left; the binding learned in the meantime was replaced when the
  // read landed.
  ASSERT_EQ(app.engine->midiBindings().size(), 1u);
  EXPECT_EQ(app.engine->midiBindings()[0].address, "p* ch1 note 60");
  EXPECT_EQ(stored().value("Keys").toString(), text);
}

// Unplugged while its stored mapping is read: the read is dropped, and the
// device plugged in again takes the mapping stored by then.
TEST_F(EngineModelMidi, AControllerUnpluggedDuringItsReadGetsTheNewestMappingBack) {
  const auto mapping = [](int note) {
    return QString(
               "zel-mapping 1\ndevice Keys\nbind -1 note 0 %1 playPause -1 trigger twos 0 1 "
               "0.01 0 Play\n")
        .arg(note);
  };
  // Unlike the refresh in the test for a later plug-in, this one does not settle the reads, so the
  // first is still open when the device goes.
  const auto refresh = [this] {
    for (int frame = 0; frame < 8; ++frame) app.engine->frameTick();
    app.engine->refreshPublishedState();
  };
  store("Keys", mapping(60));
  platform::MidiEndpoint keys = addDevice("Keys");
  app.engine->start();
  ASSERT_TRUE(app.engine->readingMidiMappings());
  app.midi->remove(keys);
  refresh();
  EXPECT_FALSE(app.engine->readingMidiMappings());
  // The note changes from 60 to 62 while the device is unplugged, so the final address shows which
  // of the two reads was applied.
  store("Keys", mapping(62));
  keys = addDevice("Keys");
  refresh();
  ASSERT_TRUE(settleMidiMappings(*app.engine));
  ASSERT_EQ(bindingsOf(app.engine->midiPorts().at(0).port).size(), 1u);
  EXPECT_EQ(app.bridge->midiBindings()[0].address, "p* ch1 note 62");
}

TEST_F(EngineModelMidi, StoredValuesOfTheWrongTypeCountAsEmpty) {
  addDevice("Keys");
  // QSettings reads these as a text, a list of texts because of the comma, and an empty value.
  // None of them is a dictionary.
  const std::string inis[] = {
      "[General]\nzel.midiMappings.byDevice=zel-mapping 1\n",
      "[General]\nzel.midiMappings.byDevice=Keys, zel-mapping 1\n",
      "[General]\nzel.midiMappings.byDevice=\n",
  };
  for (const std::string& ini : inis) {
    SCOPED_TRACE(ini);
    // The engine is stopped before the file is overwritten, and sync() makes the open settings
    // object take in the new contents before the next engine is built.
    app.engine->stop();
    std::ofstream(app.settings.fileName().toStdString()) << ini;
    app.settings.sync();
    app.make();
    start();
    app.engine->refreshMidiLearnState();
    EXPECT_TRUE(app.engine->midiBindings().empty());
  }
  // A dictionary with one value that is not text: all of it counts as empty,
  // and the next save writes a dictionary of text.
  app.settings.setValue(EngineModel::kMidiMappingsKey, QVariantMap{{"Keys", 5}, {"Other", "x"}});
  EXPECT_EQ(presetStatus(*app.engine, "DDJ-FLX4"), "loaded DDJ-FLX4: 40 bindings");
  const QVariantMap now = stored();
  // "Other" held valid text but is gone, because the single wrong value made the whole dictionary
  // count as empty.
  EXPECT_EQ(now.keys(), QStringList{"Keys"});
  EXPECT_EQ(now.value("Keys").typeId(), QMetaType::QString);
}

TEST_F(EngineModelMidi, LoadingAPresetSaysWhatHappened) {
  start();
  // No device is being edited yet, so there is nothing to load the preset into.
  EXPECT_EQ(presetStatus(*app.engine, "DDJ-FLX4"), "press a control on the controller first");
  app.engine->stop();
  addDevice("Keys");
  start();
  struct Case {
    QString name;
    QString status;
  };
  // Names that step through folders count as not found, even when they end in the name of a real
  // preset. The two test presets are found but fail later: one while its text is read, the other
  // when it is parsed.
  const Case cases[] = {
      {"Nope", "could not find preset Nope"},
      {"../../x", "could not find preset ../../x"},
      {"../presets/DDJ-FLX4", "could not find preset ../presets/DDJ-FLX4"},
      {"TEST-LATIN1", "could not read preset TEST-LATIN1"},
      {"TEST-NOT-A-MAPPING", "not a ZEL mapping file"},
  };
  for (const Case& c : cases) EXPECT_EQ(presetStatus(*app.engine, c.name), c.status);
  EXPECT_FALSE(app.settings.contains(EngineModel::kMidiMappingsKey));
  // Created after the failing rows, so its count covers the successful load alone.
  QSignalSpy bindings(app.engine.get(), &EngineModel::midiBindingsChanged);
  EXPECT_EQ(presetStatus(*app.engine, "DDJ-RB"), "loaded DDJ-RB: 40 bindings");
  EXPECT_EQ(bindings.count(), 1);
  EXPECT_EQ(app.engine->midiBindings().size(), 40u);
  // A preset the user asks for is saved under the device's name, unlike one given automatically,
  // and the stored text still names its preset.
  EXPECT_EQ(presetName(stored().value("Keys").toString()), "DDJ-RB");
}

TEST(EngineModelMidiFake, ARejectionWithoutAReasonNamesThePreset) {
  FakeApp app;
  app.bridge->editingDevice = "X";
  // The preset's text is read normally and the bridge then rejects it. With no reason given the
  // status names the preset; otherwise the bridge's own words are passed on.
  app.bridge->mappingLoad = BridgeMappingLoad{false, "", 0, 0};
  EXPECT_EQ(presetStatus(*app.engine, "DDJ-FLX4"), "could not load DDJ-FLX4");
  app.bridge->mappingLoad.error = "line 1: nonsense";
  EXPECT_EQ(presetStatus(*app.engine, "DDJ-FLX4"), "line 1: nonsense");
}

// The text is read on the mapping reader; the device takes it when the event
// loop runs, so the call that asked returns at once.
TEST(EngineModelMidiFake, APresetIsReadOffTheMainThreadAndAppliedFromTheEventLoop) {
  FakeApp app;
  app.bridge->editingDevice = "X";
  app.bridge->mappingLoad = BridgeMappingLoad{true, "", 40, 0};
  QSignalSpy status(app.engine.get(), &EngineModel::midiPresetLoaded);
  app.engine->loadMidiPreset("DDJ-FLX4");
  app.engine->loadMidiPreset("DDJ-RB");
  // No event loop has run since the two requests, so neither a status nor an applied mapping may
  // exist yet.
  EXPECT_TRUE(app.engine->readingMidiMappings());
  EXPECT_TRUE(status.isEmpty());
  EXPECT_TRUE(std::ranges::find(app.bridge->calls, "applyMapping X") == app.bridge->calls.end());

  ASSERT_TRUE(settleMidiMappings(*app.engine));
  EXPECT_EQ(std::ranges::count(app.bridge->calls, "applyMapping X"), 1)
      << "the second load replaced the first";
  ASSERT_EQ(status.count(), 1);
  EXPECT_EQ(status[0].at(0).toString(), "loaded DDJ-RB: 40 bindings");
  // The parse list is shared with the reader thread, hence the lock.
  std::lock_guard lock(app.bridge->parseMutex);
  // Both texts were parsed, although only the second was applied.
  ASSERT_EQ(app.bridge->parseThreads.size(), 2u);
  for (const std::thread::id reader : app.bridge->parseThreads) {
    EXPECT_NE(reader, std::this_thread::get_id());
  }
}

// A controller unplugged while its preset is read gets nothing; plugged in
// again it gets the preset once.
TEST(EngineModelMidiFake, AReadForAControllerThatWentMeanwhileIsDropped) {
  FakeApp app;
  const std::string flx4 = "DDJ-FLX4 MIDI 1";
  app.bridge->ports = {BridgeMidiPort{0, flx4, 0, 0}};
  app.engine->restoreMidiMappings();
  EXPECT_TRUE(app.engine->readingMidiMappings());
  // An empty port list stands for unplugging while the read is still open.
  app.engine->followMidiPorts({});
  // Reads end in the order they began: once a later one is applied, the
  // dropped one has come back too.
  app.bridge->editingDevice = "Keys";
  app.engine->loadMidiPreset("DDJ-RB");
  ASSERT_TRUE(settleMidiMappings(*app.engine));
  EXPECT_EQ(std::ranges::count(app.bridge->calls, "applyMapping Keys"), 1);
  EXPECT_EQ(std::ranges::count(app.bridge->calls, "drop " + flx4), 1);
  // The read for the missing controller has finished by now, so a count of 0 means that its result
  // was thrown away and not merely late.
  EXPECT_EQ(std::ranges::count(app.bridge->calls, "applyMapping " + flx4), 0);

  // Plug, unplug and plug again with no settling between: the first read belongs to a connection
  // that has ended, so the preset may be applied only once.
  app.engine->followMidiPorts(app.bridge->ports);
  app.engine->followMidiPorts({});
  app.engine->followMidiPorts(app.bridge->ports);
  ASSERT_TRUE(settleMidiMappings(*app.engine));
  EXPECT_EQ(std::ranges::count(app.bridge->calls, "applyMapping " + flx4), 1);
}

TEST_F(EngineModelMidi, TheMonitorKeepsTheNewestBatchFirstAndTwoHundredLines) {
  const auto keys = addDevice("Keys");
  start();
  app.engine->setMonitoringMidi(true);
  constexpr int kMessages = 250;
  for (int i = 0; i < kMessages; ++i) {
    // Each message carries its number in its two data bytes: 200 is sent as 72 and 1, and 72 + 128
    // * 1 gives 200 again.
    app.midi->play(keys, {0xB0, uint8_t(i % 128), uint8_t(i / 128)});
  }
  QSignalSpy changes(app.engine.get(), &EngineModel::midiLogChanged);
  for (int drain = 0; drain < 5; ++drain) app.engine->refreshPublishedState();
  EXPECT_EQ(changes.count(), 4) << "64, 64, 64 and 58 messages; the fifth drain finds none";
  const auto& log = app.engine->midiLog();
  ASSERT_EQ(log.size(), 200u);
  // Batches newest first, the bridge's order inside each.
  std::vector<int> want;
  // The newest batch starts at 192 and holds 58 messages, followed by the batches from 128 and 64.
  // That makes 186 lines, so only 0 to 13 of the oldest batch fit below the limit of 200.
  for (int first : {192, 128, 64, 0}) {
    for (int i = first; i < std::min(first + 64, kMessages); ++i) want.push_back(i);
  }
  want.resize(200);
  for (size_t line = 0; line < log.size(); ++line) {
    EXPECT_EQ(log[line].data1 + 128 * log[line].data2, want[line]) << line;
  }
  EXPECT_EQ(log[0].portName, "Keys");
  app.engine->clearMidiLog();
  EXPECT_TRUE(app.engine->midiLog().empty());
}

TEST_F(EngineModelMidi, APlayerListIsRepublishedOnlyWhenAPlayerChanges) {
  start();
  const platform::HidDeviceId player = app.hid->addDevice(test::legacy(kCdj2000Nxs, "B"));
  // The new player is handled by a task on the main thread, so the tasks have to run before a
  // refresh can publish it.
  app.bridge->runMainThreadTasks();
  QSignalSpy players(app.engine.get(), &EngineModel::hidPlayersChanged);
  app.engine->refreshPublishedState();
  app.engine->refreshPublishedState();
  // Two refreshes give one signal: the second finds the same players and stays silent.
  EXPECT_EQ(players.count(), 1);
  ASSERT_EQ(app.engine->hidPlayers().size(), 1u);
  EXPECT_EQ(app.engine->hidPlayers()[0].status, "waiting for Control Mode");
  EXPECT_TRUE(app.engine->decks()[0].midiPlayers.isEmpty());

  // The first input report makes the player's controls active, which changes the list once more.
  // Only then does deck 0 name the player.
  app.hid->playInput(player, test::legacyInput().bytes);
  app.bridge->runMainThreadTasks();
  app.engine->refreshPublishedState();
  EXPECT_EQ(players.count(), 2);
  EXPECT_TRUE(app.engine->hidPlayers()[0].controlsActive);
  EXPECT_EQ(app.engine->decks()[0].midiPlayers, QStringList{"CDJ-2000NXS \xC2\xB7 HID"});
}

}  // namespace
}  // namespace zel
