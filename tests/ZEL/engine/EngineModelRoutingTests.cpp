/*
 * Checks how EngineModel changes, confirms, stores and restores the output routing, and what
 * depends on that routing. A request stays pending until the device reports it; then the route is
 * saved as JSON under the device's route id, and start() asks for it again when that id appears.
 * Tests that need a real confirmation use RoutingApp and step its virtual device, while those
 * about refusals and call counts use FakeApp, whose bridge records its calls. The later tests
 * cover output labels, timecode input and the check before automatic playback, which read the same
 * device state.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <fstream>

#include "ZEL/AppRig.h"

namespace zel::test {
namespace {

// These texts are compared whole with the model's status, which is how the tests tell its states
// apart, so a change of wording in the model has to be made here too.
const QString kChanging = QStringLiteral("Changing output routing…");
const QString kWaiting = QStringLiteral("Waiting for the audio device to confirm routing.");
const QString kShowOn = QStringLiteral("ZEL sends the full mix to the booth and delayed PA pairs.");
const QString kShowOff = QStringLiteral("Apply PA delay on the external mixer or PA processor.");
const QString kRouteChanged =
    QStringLiteral("The audio output changed. Check the booth and PA pairs.");
const QString kUnchanged = QStringLiteral(
    "Routing stayed unchanged. Stop all decks, release cue and jog controls, turn off FX, and let "
    "the FX and PA tails finish before retrying.");
const QString kStopFirst =
    QStringLiteral("Stop playback and finish track loads before changing output pairs.");
const char* const kRoutesKey = "zel.showOutput.routes.v1";

// Searching backwards from position 0 can match only at the start of a call, so "showOutput"
// counts such requests whatever arguments follow.
int64_t count(const RecordingBridge& bridge, const std::string& prefix) {
  return std::count_if(bridge.calls.begin(), bridge.calls.end(),
                       [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
}

// A duplex card with 8 outputs, stepped by hand.
platform::VirtualAudioConfig card(const std::string& uid = "card-a",
                                  const std::string& name = "Card A", uint32_t outputs = 8) {
  platform::VirtualAudioConfig config = steppedDevice(outputs);
  config.inputChannels = 2;
  config.uid = uid;
  config.name = name;
  return config;
}

// The stored map as one JSON object, for comparison whatever the key order.
QJsonObject storedRoutes(const QSettings& settings) {
  // A missing or unparsable value gives an empty object, so tests can compare with {} to say that
  // nothing is stored.
  return QJsonDocument::fromJson(settings.value(kRoutesKey).toString().toUtf8()).object();
}

QJsonObject routeObject(bool enabled, int pa, int booth) {
  return {{"enabled", enabled}, {"paPair", pa}, {"boothPair", booth}};
}

// The settings file's text, read back by a fresh store over the same file.
void writeIni(AppRigBase& rig, const std::string& text) {
  // Opening the stream replaces the whole file, and the temporary closes at the end of this
  // statement, so the text is on disk before sync() rereads it. Keys without a group belong under
  // [General].
  std::ofstream(rig.settings.fileName().toStdString()) << "[General]\n" << text << "\n";
  rig.settings.sync();
}

// A route decodes when all three fields are present with the right type and both pairs are whole
// numbers that fit. 2.0 passes as 2, while 2.5, 1e20 and the text "2" fail. The pair's range is
// not checked here: -1 decodes and is refused later, when the routing is requested.
TEST(ShowRouteCoding, DecodesOnlyWholeRoutesOfTheRightTypes) {
  struct Case {
    const char* json;
    std::optional<ShowRoute> route;
  };
  const Case cases[] = {
      {R"({"enabled":true,"paPair":2,"boothPair":1})", ShowRoute{true, 2, 1}},
      {R"({ "boothPair": 0, "paPair": 3, "enabled": false })", ShowRoute{false, 3, 0}},
      {R"({"enabled":true,"paPair":2.0,"boothPair":1})", ShowRoute{true, 2, 1}},
      {R"({"enabled":true,"paPair":-1,"boothPair":1})", ShowRoute{true, -1, 1}},
      {R"({"enabled":true,"paPair":2})", std::nullopt},
      {R"({"enabled":1,"paPair":2,"boothPair":1})", std::nullopt},
      {R"({"enabled":true,"paPair":"2","boothPair":1})", std::nullopt},
      {R"({"enabled":true,"paPair":2.5,"boothPair":1})", std::nullopt},
      {R"({"enabled":true,"paPair":1e20,"boothPair":1})", std::nullopt},
      {R"({"enabled":true,"paPair":2,"boothPair":-1e300})", std::nullopt},
      {R"([true,2,1])", std::nullopt},
      {R"({"enabled":true,"paPair":2,"booth)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShowRoute::decode(QByteArray(c.json)), c.route) << c.json;
  }
  const ShowRoute route{true, 2, 1};
  // QJsonObject keeps its keys sorted, so the bytes come out in alphabetical order, not in the
  // order of the struct's fields.
  EXPECT_EQ(route.encoded(), QByteArray(R"({"boothPair":1,"enabled":true,"paPair":2})"));
  EXPECT_EQ(ShowRoute::decode(route.encoded()), route);
}

TEST(ShowRouteCoding, SignatureNamesTheRoutingForTheSyncProfiles) {
  // With show output off the pairs do not matter, so the signature stays the same whichever pairs
  // were last chosen.
  EXPECT_EQ(showRoutingSignature(false, 2, 1), "external");
  EXPECT_EQ(showRoutingSignature(true, 2, 1), "split:pa2:booth1");
  EXPECT_EQ(showRoutingSignature(true, 0, 11), "split:pa0:booth11");
}

// The map is checked as a whole, but its entries only for being objects. One entry that is a plain
// number empties the result, while an object that does not decode as a route still counts, which
// is why the last row gives 2.
TEST(ShowRouteSettings, HandWrittenValuesOfTheWrongTypeReadAsEmpty) {
  struct Case {
    const char* name;
    std::string ini;
    size_t entries;
  };
  const Case cases[] = {
      {"missing key", "other=1", 0},
      {"a Boolean", "zel.showOutput.routes.v1=true", 0},
      {"a list", "zel.showOutput.routes.v1=a, b", 0},
      {"not JSON", "zel.showOutput.routes.v1=card", 0},
      {"an array", R"(zel.showOutput.routes.v1="[{\"enabled\":true}]")", 0},
      {"one entry not an object",
       R"(zel.showOutput.routes.v1="{\"a\":{\"enabled\":true,\"paPair\":2,\"boothPair\":1},\"b\":3}")",
       0},
      {"two objects, one undecodable",
       R"(zel.showOutput.routes.v1="{\"a\":{\"enabled\":true,\"paPair\":2,\"boothPair\":1},\"b\":{\"paPair\":2.5}}")",
       2},
  };
  for (const Case& c : cases) {
    AppRigBase rig;
    writeIni(rig, c.ini);
    EXPECT_EQ(storedShowRoutes(rig.settings).size(), c.entries) << c.name;
  }
}

TEST(ShowRouteSettings, StoringChangesOneEntryAndKeepsTheRest) {
  AppRigBase rig;
  writeIni(
      rig,
      R"(zel.showOutput.routes.v1="{\"a\":{\"enabled\":true,\"paPair\":2,\"boothPair\":1},\"b\":{\"paPair\":2.5}}")");
  // Starting from a and b, this adds c, the next call replaces a, and the one with an empty id is
  // dropped, which leaves three entries.
  storeShowRoute(rig.settings, "c", ShowRoute{false, 1, 0});
  storeShowRoute(rig.settings, "a", ShowRoute{true, 3, 0});
  storeShowRoute(rig.settings, "", ShowRoute{true, 1, 0});
  const std::map<QString, QByteArray> routes = storedShowRoutes(rig.settings);
  ASSERT_EQ(routes.size(), 3u) << "no entry for the empty route id";
  EXPECT_EQ(ShowRoute::decode(routes.at("a")), (ShowRoute{true, 3, 0}));
  EXPECT_EQ(ShowRoute::decode(routes.at("c")), (ShowRoute{false, 1, 0}));
  // An entry that cannot be read is carried over when another one is stored, so saving one
  // device's route does not erase what is kept for the rest.
  EXPECT_FALSE(ShowRoute::decode(routes.at("b"))) << "kept as it was, still undecodable";
  EXPECT_FALSE(rig.settings.value(kRoutesKey).toString().contains(' ')) << "compact";
}

// The engine model on a duplex 8-output card, its PA delay profile at 120 ms.
struct RoutingApp : RealApp {
  // The delay is written after the base has been built but before a test starts the engine.
  explicit RoutingApp(platform::VirtualAudioConfig config = card()) : RealApp(config) {
    settings.setValue("zel.videoOutput.paDelayMs", 120.0);
  }
  // Takes an absolute time, because the status of a pending change depends on how long it has been
  // waiting.
  void refresh(double at) {
    now = at;
    engine->refreshPublishedState();
  }
  // Reads what the bridge reports, so tests can compare the device's state with what the model
  // believes.
  BridgeDeviceInfo info() const { return bridge->deviceInfo(); }
};

TEST(EngineModelRouting, AChangeIsPendingUntilTheDeviceConfirmsIt) {
  RoutingApp app;
  app.engine->start();
  ASSERT_TRUE(app.engine->running());
  EXPECT_TRUE(app.engine->canChangeOutputRouting());
  app.engine->setShowOutput(true, 2, 1);
  EXPECT_FALSE(app.engine->canChangeOutputRouting()) << "a change is pending";
  // 50 differs from the profile's 120, so the device's delay shows the refresh at which the model
  // sends its own value.
  app.bridge->setShowOutputDelayMilliseconds(50);  // the refreshes must not overwrite it

  struct Step {
    bool renderDevice;
    double now;
    QString status;
    bool pending;
    double deviceDelay;
    QJsonObject stored;
  };
  const QJsonObject confirmed{{"card-a", routeObject(true, 2, 1)}};
  // Time alone changes only the text: still "Changing" at 100.9, "Waiting" by 101.5. The device
  // step before 101.6 makes the routing real, and that refresh ends the pending state, sends the
  // 120 ms delay and stores the route. The last row shows that the result holds without another
  // step.
  const Step steps[] = {
      {false, 100.0, kChanging, true, 50, {}},        {false, 100.9, kChanging, true, 50, {}},
      {false, 101.5, kWaiting, true, 50, {}},         {true, 101.6, kShowOn, false, 120, confirmed},
      {false, 101.7, kShowOn, false, 120, confirmed},
  };
  for (const Step& s : steps) {
    if (s.renderDevice) app.backend->step();
    app.refresh(s.now);
    EXPECT_EQ(app.engine->showRoutingStatus(), s.status) << s.now;
    EXPECT_EQ(app.engine->showRoutingPending(), s.pending) << s.now;
    EXPECT_EQ(app.info().showOutputDelayMilliseconds, s.deviceDelay) << s.now;
    // Nothing may be stored while the change is pending; otherwise a routing the device never took
    // would be asked for at the next start.
    EXPECT_EQ(storedRoutes(app.settings), s.stored) << s.now;
  }
  const BridgeDeviceInfo info = app.info();
  EXPECT_TRUE(info.showOutputEnabled);
  EXPECT_EQ(info.paOutputPair, 2);
  EXPECT_EQ(info.boothOutputPair, 1);
  const VideoOutput& video = app.engine->videoOutput();
  ASSERT_TRUE(video.audioSyncRoute);
  // Route id, sample rate, buffer size, output count and routing signature together identify the
  // route for video sync.
  EXPECT_EQ(*video.audioSyncRoute,
            (VideoSyncAudioRoute{"card-a", 48000, 256, 8, "split:pa2:booth1"}));
  EXPECT_EQ(video.audioSyncName, "Card A");

  // Switching off also needs a device step. The chosen pairs stay in the stored entry, but the
  // signature falls back to "external".
  app.engine->setShowOutput(false, 2, 1);
  app.backend->step();
  app.refresh(102);
  EXPECT_EQ(app.engine->showRoutingStatus(), kShowOff);
  EXPECT_EQ(storedRoutes(app.settings), (QJsonObject{{"card-a", routeObject(false, 2, 1)}}));
  EXPECT_EQ(app.engine->videoOutput().audioSyncRoute->routingSignature, "external");
}

TEST(EngineModelRouting, TheRequestCarriesTheDelayOfTheRequestedRoutingsProfile) {
  RoutingApp app;
  app.engine->start();
  app.engine->videoOutput().setPaDelayMilliseconds(300);  // saved for the plain routing
  EXPECT_EQ(app.info().showOutputDelayMilliseconds, 300.0);
  app.engine->setShowOutput(true, 2, 1);
  // No refresh runs between the request and the check, so the 120 must have travelled with the
  // request. Using the current routing's profile would leave the device at 300.
  app.backend->step();
  EXPECT_EQ(app.info().showOutputDelayMilliseconds, 120.0) << "the split routing's default";
}

TEST(EngineModelRouting, AReopenUnderAnotherRouteEndsThePendingChange) {
  RoutingApp app;
  app.engine->start();
  app.engine->setShowOutput(true, 2, 1);
  // The bridge is stopped and restarted behind the model's back, so the next refresh is the first
  // to see the new route id. The pending change belonged to card-a, so it is dropped and nothing
  // is stored for either card.
  app.bridge->stop();
  app.backend->setConfig(card("card-b", "Card B"));
  ASSERT_TRUE(app.bridge->start());
  app.refresh(100.2);
  EXPECT_EQ(app.engine->showRoutingStatus(), kRouteChanged);
  EXPECT_FALSE(app.engine->showRoutingPending());
  EXPECT_EQ(app.engine->videoOutput().audioSyncName, "Card B");
  EXPECT_EQ(app.engine->videoOutput().audioSyncRoute->uid, "card-b");
  EXPECT_TRUE(storedRoutes(app.settings).isEmpty());
}

TEST(EngineModelRouting, DroppedOrRefusedChangesSayWhy) {
  FakeApp app;
  app.bridge->device.routeUID = "card-a";
  app.bridge->device.outputChannels = 8;
  app.engine->start();
  app.engine->setShowOutput(true, 2, 1);
  ASSERT_TRUE(app.engine->showRoutingPending());
  app.now += 0.2;
  // The device info no longer reports a change in progress, yet the routing is still off, so the
  // model concludes that the request was dropped.
  app.engine->applyShowRouting(app.bridge->device);  // no longer pending, still external
  EXPECT_EQ(app.engine->showRoutingStatus(), kUnchanged);
  EXPECT_FALSE(app.engine->showRoutingPending());

  struct Case {
    bool accept;
    std::string error;
    QString status;
  };
  const Case cases[] = {
      {false, "Choose valid PA and booth output pairs.", "Choose valid PA and booth output pairs."},
      {false, "", "Could not change output routing."},
  };
  // The cases can share one app because a refused request leaves nothing pending. The bridge's own
  // error is shown if there is one, otherwise a general text.
  for (const Case& c : cases) {
    app.bridge->acceptShowOutput = c.accept;
    app.bridge->showOutputError = c.error;
    app.engine->setShowOutput(true, 2, 1);
    EXPECT_EQ(app.engine->showRoutingStatus(), c.status);
    EXPECT_FALSE(app.engine->showRoutingPending());
  }
}

TEST(EngineModelRouting, NothingChangesWhileTheDecksOrTheStoreAreBusy) {
  FakeApp app;
  app.bridge->device.outputChannels = 8;
  app.engine->setShowOutput(true, 2, 1);
  EXPECT_EQ(app.engine->showRoutingStatus(), kStopFirst) << "audio not running";
  app.engine->start();
  EngineModelTestAccess::addPendingLoad(*app.engine, 2);
  app.engine->setShowOutput(true, 2, 1);
  EXPECT_EQ(app.engine->showRoutingStatus(), kStopFirst) << "a load is pending";
  app.make();
  app.engine->start();
  // Busy is set and then lifted again, so that the next check does not fail merely because of it.
  app.engine->timeline().setBusy(true);
  EXPECT_FALSE(app.engine->canChangeOutputRouting());
  app.engine->timeline().setBusy(false);
  std::vector<DeckModel> decks = app.engine->decks();
  decks[3].state = DeckModel::State::Playing;
  EngineModelTestAccess::setDecks(*app.engine, decks);
  EXPECT_FALSE(app.engine->canChangeOutputRouting());
  EXPECT_EQ(count(*app.bridge, "showOutput"), 0);
}

// A saved routing gets one attempt each time its route appears, even if that attempt is refused.
// Without this limit, a refresh could change the outputs in the middle of a set as soon as the
// decks fell idle.
TEST(EngineModelRouting, ASavedRoutingIsRestoredOncePerAppearanceOfItsRoute) {
  RoutingApp app;
  storeShowRoute(app.settings, "card-a", ShowRoute{true, 2, 1});
  app.engine->start();
  EXPECT_EQ(app.engine->showRoutingStatus(), kChanging) << "asked for at start";
  app.backend->step();
  app.refresh(100.2);
  EXPECT_EQ(app.engine->showRoutingStatus(), kShowOn);
  EXPECT_TRUE(app.info().showOutputEnabled);
  app.refresh(100.4);
  EXPECT_EQ(app.engine->showRoutingStatus(), kShowOn) << "not asked for again";

  FakeApp busy;
  busy.bridge->device.routeUID = "card-a";
  busy.bridge->device.outputChannels = 8;
  storeShowRoute(busy.settings, "card-a", ShowRoute{true, 2, 1});
  // The deck is already playing when the engine starts, so the one attempt for card-a is used up
  // by a refusal.
  std::vector<DeckModel> decks = busy.engine->decks();
  decks[0].state = DeckModel::State::Playing;
  EngineModelTestAccess::setDecks(*busy.engine, decks);
  busy.engine->start();
  EXPECT_EQ(busy.engine->showRoutingStatus(), kStopFirst);
  // Pausing removes the obstacle, but the route is still the same, so applying it again must send
  // nothing.
  decks[0].state = DeckModel::State::Paused;
  EngineModelTestAccess::setDecks(*busy.engine, decks);
  busy.engine->applyShowRouting(busy.bridge->device);
  EXPECT_EQ(count(*busy.bridge, "showOutput"), 0) << "not repeated for the same route";
  // Nothing is saved for card-b, so seeing it sends no request, but it ends card-a's appearance.
  // When card-a returns, its saved routing is requested for the first time, which gives a count of
  // 1.
  BridgeDeviceInfo other = busy.bridge->device;
  other.routeUID = "card-b";
  busy.engine->applyShowRouting(other);
  busy.engine->applyShowRouting(busy.bridge->device);
  EXPECT_EQ(count(*busy.bridge, "showOutput"), 1) << "tried again after another route";
}

TEST(EngineModelRouting, StoredRoutesThatDoNotDecodeAreIgnoredAndBadPairsRefused) {
  struct Case {
    const char* pair;
    QString status;
  };
  // The first two values do not decode, so nothing is requested and the status stays empty. -1
  // does decode, so the request is made and then refused with the reason shown.
  const Case cases[] = {
      {"2.5", ""}, {"1e20", ""}, {"-1", "Choose valid PA and booth output pairs."}};
  for (const Case& c : cases) {
    RoutingApp app;
    writeIni(app,
             std::string(R"(zel.showOutput.routes.v1="{\"card-a\":{\"enabled\":true,\"paPair\":)") +
                 c.pair + R"(,\"boothPair\":1}}")");
    app.engine->start();
    EXPECT_EQ(app.engine->showRoutingStatus(), c.status) << c.pair;
    EXPECT_FALSE(app.engine->showRoutingPending());
  }
}

TEST(EngineModelRouting, TheVideoOutputGetsNoRouteOrNameFromAnUnusableDevice) {
  FakeApp app;
  // Starts from a bare device with an id, rate and buffer size but no outputs, so the channel
  // count alone rules out the route.
  app.bridge->device = BridgeDeviceInfo{};
  app.bridge->device.routeUID = "card-a";
  app.bridge->device.sampleRate = 48000;
  app.bridge->device.framesPerBuffer = 256;
  app.engine->start();
  EXPECT_FALSE(app.engine->videoOutput().audioSyncRoute) << "0 output channels";
  EXPECT_EQ(app.engine->videoOutput().audioSyncName, "Audio output unavailable");
  app.bridge->device.outputChannels = 2;
  // Whitespace instead of an empty string, so a plain test for emptiness would let this id
  // through.
  app.bridge->device.routeUID = " \n";
  app.engine->applyShowRouting(app.bridge->device);
  EXPECT_FALSE(app.engine->videoOutput().audioSyncRoute) << "a blank route id";
}

TEST(EngineModelRouting, OutputLabelsFollowTheDevice) {
  struct Case {
    uint32_t outputs;
    int64_t deck;
    const char* label;
  };
  // Deck d plays on outputs 2d+1 and 2d+2: deck 2 has 5/6 and deck 7 has 15/16. Deck 5 would need
  // 11/12, which an 8-output card lacks. With just two outputs the decks share the master.
  const Case cases[] = {{16, 0, "OUT 1/2"},  {16, 7, "OUT 15/16"}, {8, 2, "OUT 5/6"},
                        {8, 5, "NO OUTPUT"}, {2, 0, "MASTER"},     {2, 7, "MASTER"}};
  for (const Case& c : cases) {
    RealApp app(steppedDevice(c.outputs));
    EXPECT_EQ(app.engine->outputLabel(c.deck), "MASTER") << "no device yet";
    app.engine->start();
    EXPECT_EQ(app.engine->outputLabel(c.deck), c.label) << c.outputs << " outputs, deck " << c.deck;
  }
  FakeApp show;
  show.bridge->device.outputChannels = 8;
  show.bridge->device.showOutputEnabled = true;
  show.engine->start();
  // By pairs alone, deck 5 would read "NO OUTPUT" on 8 outputs; show output takes precedence over
  // that.
  EXPECT_EQ(show.engine->outputLabel(5), "PA + BOOTH");
}

// Timecode is decided at the moment of each call. A request turned down because audio is stopped
// or a routing change is pending is not kept for later, so the caller has to repeat it once the
// obstacle is gone.
TEST(EngineModelTimecode, OnOnlyWhileRunningDuplexWithNoRoutingChangePending) {
  RoutingApp app;
  app.engine->configureTimecode(true, 3);
  EXPECT_FALSE(app.bridge->bridge().isTimecodeEnabled()) << "audio not running";
  app.engine->start();
  app.engine->configureTimecode(true, 3);
  EXPECT_TRUE(app.bridge->bridge().isTimecodeEnabled());
  app.engine->configureTimecode(false, 3);
  EXPECT_FALSE(app.bridge->bridge().isTimecodeEnabled());
  app.engine->setShowOutput(true, 2, 1);
  app.engine->configureTimecode(true, 3);
  EXPECT_FALSE(app.bridge->bridge().isTimecodeEnabled()) << "a routing change is pending";
  // The step and the refresh complete the routing change, yet timecode stays off until it is
  // configured again.
  app.backend->step();
  app.refresh(100.2);
  EXPECT_FALSE(app.bridge->bridge().isTimecodeEnabled()) << "until the next call";
  app.engine->configureTimecode(true, 3);
  EXPECT_TRUE(app.bridge->bridge().isTimecodeEnabled());

  RealApp stereo(steppedDevice(2));
  stereo.engine->start();
  stereo.engine->configureTimecode(true, 0);
  EXPECT_FALSE(stereo.bridge->bridge().isTimecodeEnabled()) << "no inputs";
}

// Inputs are sent zero-based, so nine and ten appear as 8 and 9. Deck 12 is clamped to 7 and -4 to
// 0. The engine is never started here, so the inputs and deck are still sent, but the last call is
// "off" although on was asked for.
TEST(EngineModelTimecode, InputsAreNineAndTenAndTheDeckIsClamped) {
  FakeApp app;
  for (const auto& [deck, sent] : {std::pair{12, 7}, {-4, 0}, {5, 5}}) {
    app.bridge->calls.clear();
    app.engine->configureTimecode(true, deck);
    EXPECT_EQ(app.bridge->calls,
              (std::vector<std::string>{"timecode inputs 8 9",
                                        "timecode deck " + std::to_string(sent), "timecode off"}));
  }
}

// A 120 BPM set of a minute: a video lane, then `audioLanes` audio lanes;
// one clip from 0 s of a source, on the last audio lane.
SetDocumentModel gateSet(int audioLanes, double startBeat, double sourceSeconds,
                         double mediaBpm = 0,
                         SetDocumentModel::Kind mediaKind = SetDocumentModel::Kind::audio) {
  // At 120 BPM one second is two beats, so the 60 s set spans 120 beats. A mediaBpm of 0 leaves
  // the clip at its source length.
  SetDocumentModel set;
  set.baseBpm = 120;
  set.durationSeconds = 60;
  set.lanes = {SetDocumentModel::Lane("Video 1", SetDocumentModel::Kind::video)};
  for (int lane = 1; lane <= audioLanes; ++lane) {
    set.lanes.append(SetDocumentModel::Lane(QStringLiteral("Audio %1").arg(lane),
                                            SetDocumentModel::Kind::audio));
  }
  const SetDocumentModel::Media media("/media/source", "Source", 120, mediaBpm, mediaKind);
  set.media = {media};
  // With the only clip on the last lane, the number of audio lanes decides which lane the check
  // has to judge; the audio lanes before it stay empty.
  set.clips = {SetDocumentModel::Clip(media.id, set.lanes.last().id, startBeat, 0, sourceSeconds)};
  return set;
}

// The model on an 8-output device with `set` open and the cursor at `beat`.
struct GateApp : FakeApp {
  // Eight outputs make four pairs, so audio lanes 1 to 4 have one and lane 5 does not.
  explicit GateApp(const SetDocumentModel& set, double beat = 0) {
    bridge->device.outputChannels = 8;
    engine->start();
    engine->timeline().updateDocument([&](SetDocumentModel& document) { document = set; });
    engine->timeline().setCursor(beat, 0);
  }
  // Requires exactly one start call, so a repeated start would count as a failure too.
  bool started() const { return count(*bridge, "start set") == 1; }
};

TEST(EngineModelAutomaticPlayback, EveryLaneStillToSoundNeedsItsDecksOutputPair) {
  const QString lane5 =
      QStringLiteral("Audio lane 5 has no physical output pair on the selected device.");
  struct Case {
    const char* name;
    SetDocumentModel set;
    double cursorBeat;
    bool fromCursor;
    bool starts;
  };
  // A lane matters only if its clip can still be heard from where playback begins. A 10 s clip
  // ends at beat 20, so a cursor at 19 is blocked and one at 20 passes. A 60 BPM audio source runs
  // at double speed in this set, so 30 s become 15 s and end at beat 30; a video source keeps its
  // 30 s and ends at beat 60. A clip at beat 200 starts at 100 s, past the set's end.
  const Case cases[] = {
      {"fifth lane from the start", gateSet(5, 0, 10), 0, false, false},
      {"cursor after its clip ends", gateSet(5, 0, 10), 20, true, true},
      {"cursor before its clip ends", gateSet(5, 0, 10), 19, true, false},
      {"cursor ignored without the flag", gateSet(5, 0, 10), 20, false, false},
      {"fourth lane has a pair", gateSet(4, 0, 10), 0, false, true},
      {"clip after the set's end", gateSet(5, 200, 10), 0, false, true},
      {"60 BPM source in 120 BPM: 15 s, at 14.9 s", gateSet(5, 0, 30, 60), 29.8, true, false},
      {"60 BPM source in 120 BPM: 15 s, at 15 s", gateSet(5, 0, 30, 60), 30, true, true},
      {"video source keeps its 30 s, at 29 s", gateSet(5, 0, 30, 60, SetDocumentModel::Kind::video),
       58, true, false},
      {"video source keeps its 30 s, at 30 s", gateSet(5, 0, 30, 60, SetDocumentModel::Kind::video),
       60, true, true},
  };
  for (const Case& c : cases) {
    GateApp app(c.set, c.cursorBeat);
    app.engine->startAutomaticPlayback(c.fromCursor);
    EXPECT_EQ(app.started(), c.starts) << c.name;
    // A refusal must also name the lane, so a start blocked for some other reason does not pass.
    if (!c.starts) {
      EXPECT_EQ(app.engine->timeline().status(), lane5) << c.name;
    }
  }
}

TEST(EngineModelAutomaticPlayback, WithShowOutputOnEveryLaneUpToTheEighthPasses) {
  FakeApp app;
  // Four outputs make just two pairs, so most of the eight lanes would be refused if show output
  // were off.
  app.bridge->device.outputChannels = 4;
  app.bridge->device.showOutputEnabled = true;
  app.engine->start();
  app.engine->timeline().updateDocument(
      [](SetDocumentModel& document) { document = gateSet(8, 0, 10); });
  app.engine->startAutomaticPlayback(false);
  EXPECT_EQ(count(*app.bridge, "start set"), 1);
}

TEST(EngineModelAutomaticPlayback, RoutingThenLoadsAndReplayMustBeSettled) {
  const QString routing = QStringLiteral("Wait for the audio output routing change to finish.");
  const QString loads = QStringLiteral(
      "Finish current track loads and stop recording/replay before automatic playback.");
  GateApp pending(gateSet(1, 0, 10));
  // Both obstacles are present at once, to fix the order of the checks: the routing change is
  // reported ahead of the pending load.
  pending.engine->setShowOutput(true, 2, 1);
  EngineModelTestAccess::addPendingLoad(*pending.engine, 1);
  pending.engine->startAutomaticPlayback(false);
  EXPECT_EQ(pending.engine->timeline().status(), routing) << "the routing text wins";

  GateApp loading(gateSet(1, 0, 10));
  EngineModelTestAccess::addPendingLoad(*loading.engine, 1);
  loading.engine->startAutomaticPlayback(false);
  EXPECT_EQ(loading.engine->timeline().status(), loads);

  GateApp recording(gateSet(1, 0, 10));
  // Recording alone, with no load pending, is enough to block the start and gives the same text as
  // a load.
  EngineModelTestAccess::setReplayView(*recording.engine, {.recording = true});
  recording.engine->startAutomaticPlayback(false);
  EXPECT_EQ(recording.engine->timeline().status(), loads);
  EXPECT_FALSE(pending.started() || loading.started() || recording.started());
}

}  // namespace
}  // namespace zel::test
