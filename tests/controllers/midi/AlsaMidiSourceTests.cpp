/*
 * Drives AlsaMidiSource against a scripted MIDI system, where a test adds, removes or breaks ports
 * and then checks what the source made of it. Incoming bytes go from the system's play through the
 * source into MidiInput, whose sink records them with their slot number; LED bytes go the other
 * way, from the source's send to the system's record of what a destination received. A change of
 * ports made after start shows in the slots only after a poll, so the tests poll between a change
 * and the checks on it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controllers/midi/AlsaMidiSource.h"
#include "platform/midi/VirtualMidiSystem.h"
#include "support/CapturedLog.h"

namespace zel {
namespace {

using test::CapturedLog;

// Polls as the frame loop would until `done`; false after five seconds.
bool pollUntil(AlsaMidiSource& source, const std::function<bool()>& done) {
  // A steady clock keeps the limit at five seconds even if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The condition is tested before the first poll, so one that already holds returns without
  // polling at all.
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    source.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Asked once more because the last poll before the deadline may have met the condition.
  return done();
}

// Member order matters: members are destroyed in reverse, so the source goes first, while the
// input, the sink's vector and the log it may still use exist. The system must also come before
// the source, which is built from it.
struct SourceFixture {
  CapturedLog log;
  std::shared_ptr<platform::VirtualMidiSystem> system =
      std::make_shared<platform::VirtualMidiSystem>();
  std::unique_ptr<MidiInput> input = std::make_unique<MidiInput>();
  std::vector<std::pair<int32_t, MidiMessage>> sunk;
  AlsaMidiSource source{system};
  SourceFixture() {
    // The sink keeps the fixture's address, so a fixture has to stay where it was built. No lock
    // guards the vector: the tests read it straight after play returns and count on delivery being
    // finished by then.
    input->setSink([this](int32_t port, const MidiMessage& m) { sunk.emplace_back(port, m); });
  }
};

TEST(AlsaMidiSource, ConnectsSourcesToSlotsAndFeedsTheInput) {
  SourceFixture f;
  const auto out = f.system->addDestination("DDJ-FLX4 MIDI 1");
  const auto flx4 = f.system->addSource("DDJ-FLX4 MIDI 1", true, out);
  const auto keys = f.system->addSource("", false);
  ASSERT_TRUE(f.source.start(*f.input));
  EXPECT_STREQ(f.source.systemName(), "virtual");
  EXPECT_EQ(f.source.connected(), 2);
  EXPECT_STREQ(f.input->portName(0).c_str(), "DDJ-FLX4");
  EXPECT_STREQ(f.input->portName(1).c_str(), "MIDI");
  // The second slot plays first, so the recorded order shows arrival and not slot number.
  f.system->play(keys, {0x91, 60, 100}, 5);
  f.system->play(flx4, {0xB0, 19, 64});
  ASSERT_EQ(f.sunk.size(), 2u);
  EXPECT_EQ(f.sunk[0].first, 1);
  EXPECT_EQ(f.sunk[1].first, 0);
  EXPECT_EQ(f.sunk[1].second, (MidiMessage{4, 0xB0, 0, 19, 64}));
  const uint8_t led[] = {0x90, 11, 127};
  // The count is in messages of three bytes, so 1 here sends all three bytes of the array.
  EXPECT_TRUE(f.source.send(0, led, 1));
  EXPECT_EQ(f.system->received(out), std::vector<uint8_t>(led, led + 3));
  EXPECT_FALSE(f.source.send(1, led, 1));  // no destination named ""
  f.source.stop();
  EXPECT_FALSE(f.input->isOpen(0));
  EXPECT_FALSE(f.system->connected(flx4));
  // Generation 0 stands for a slot with nothing open; an open one has a nonzero number.
  EXPECT_EQ(f.source.generation(0), 0u);
}

TEST(AlsaMidiSource, NineSourcesLeaveTheNinthOut) {
  SourceFixture f;
  std::vector<platform::MidiEndpoint> sources;
  // Slots run from 0 to 7, so the source at index 8 is the one that finds none free.
  for (int i = 0; i < 9; ++i) sources.push_back(f.system->addSource("pad " + std::to_string(i)));
  ASSERT_TRUE(f.source.start(*f.input));
  EXPECT_EQ(f.source.connected(), 8);
  EXPECT_FALSE(f.system->connected(sources[8]));
  EXPECT_EQ(f.log.count("more MIDI sources than ZEL ports; ignoring the rest"), 1u);
  f.system->addDestination("x");  // a setup change rescans and logs again
  f.source.poll();
  EXPECT_EQ(f.log.count("more MIDI sources than ZEL ports; ignoring the rest"), 2u);
  f.source.poll();  // no change, no rescan
  EXPECT_EQ(f.log.count("more MIDI sources than ZEL ports; ignoring the rest"), 2u);
}

TEST(AlsaMidiSource, ReplugTakesTheLowestSlotWithANewGeneration) {
  SourceFixture f;
  const auto first = f.system->addSource("first");
  f.system->addSource("second");
  ASSERT_TRUE(f.source.start(*f.input));
  const uint64_t before = f.source.generation(0);
  EXPECT_NE(before, 0u);
  f.system->remove(first);
  f.source.poll();
  EXPECT_FALSE(f.input->isOpen(0));
  EXPECT_EQ(f.source.generation(0), 0u);
  // The newcomer fills the gap at slot 0 while "second" stays connected, which keeps the total at
  // two.
  const auto third = f.system->addSource("third");
  f.source.poll();
  EXPECT_TRUE(f.system->connected(third));
  EXPECT_STREQ(f.input->portName(0).c_str(), "third");
  // The number rises past the old one instead of starting over, so a caller that kept the old
  // value can tell that slot 0 now holds another device.
  EXPECT_GT(f.source.generation(0), before);
  EXPECT_EQ(f.source.connected(), 2);
}

TEST(AlsaMidiSource, DestinationByExactNameOnlyWhenUnique) {
  SourceFixture f;
  const auto a = f.system->addDestination("Virtual Pad");
  const auto b = f.system->addDestination("Virtual Pad");
  // No destination is linked to this source, so only the name can find one. Two share it, and the
  // send is refused rather than going to either.
  f.system->addSource("Virtual Pad");
  ASSERT_TRUE(f.source.start(*f.input));
  const uint8_t led[] = {0x90, 1, 127};
  EXPECT_FALSE(f.source.send(0, led, 1));
  const uint64_t generation = f.source.generation(0);
  f.system->remove(b);
  f.source.poll();
  // The source itself never left; the generation rises because its destination changed from
  // ambiguous to unique.
  EXPECT_GT(f.source.generation(0), generation);
  EXPECT_TRUE(f.source.send(0, led, 1));
  EXPECT_EQ(f.system->received(a).size(), 3u);
}

TEST(AlsaMidiSource, LongSendsSplitAndFailedSendsForgetTheDestination) {
  SourceFixture f;
  const auto out = f.system->addDestination("dev");
  f.system->addSource("dev", true, out);
  ASSERT_TRUE(f.source.start(*f.input));
  std::vector<uint8_t> bytes;
  // 400 messages make 1,200 bytes, more than one write carries. The note wraps at 128 because a
  // MIDI data byte has seven bits.
  for (int i = 0; i < 400; ++i) bytes.insert(bytes.end(), {0x90, uint8_t(i % 128), 127});
  EXPECT_TRUE(f.source.send(0, bytes.data(), 400));
  EXPECT_EQ(f.system->received(out), bytes);
  EXPECT_GE(f.system->writes(out), 2u);
  const uint64_t generation = f.source.generation(0);
  f.system->failSend(out, true);
  EXPECT_FALSE(f.source.send(0, bytes.data(), 1));
  f.system->failSend(out, false);
  // The failed send dropped the destination, so this one has to find it again, which also gives
  // the slot a new generation.
  EXPECT_TRUE(f.source.send(0, bytes.data(), 1));  // looked up again
  EXPECT_GT(f.source.generation(0), generation);
  EXPECT_FALSE(f.source.send(0, nullptr, 1));
  EXPECT_FALSE(f.source.send(0, bytes.data(), 0));
  // Slot 8 is one past the last; slot 3 below is in range but has no device.
  EXPECT_FALSE(f.source.send(8, bytes.data(), 1));
  EXPECT_FALSE(f.source.send(3, bytes.data(), 1));
}

TEST(AlsaMidiSource, StartFailures) {
  // The three failure codes are for the client, the input port and the output port, in that order.
  // Only the last still lets the source start: input works without an output port, so the error
  // stays empty and the failure is just logged.
  struct Case {
    platform::VirtualMidiSystem::Failures failures;
    bool starts;
    const char* error;
    const char* logged;
  };
  const Case cases[] = {
      {{-5, 0, 0}, false, "client failed: -5", "client failed: -5"},
      {{0, 7, 0}, false, "input port failed: 7", "input port failed: 7"},
      {{0, 0, 3}, true, "", "output port failed: 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    SourceFixture f;
    const auto out = f.system->addDestination("dev");
    f.system->addSource("dev", true, out);
    f.system->setFailures(c.failures);
    EXPECT_EQ(f.source.start(*f.input), c.starts);
    EXPECT_EQ(f.source.lastError(), c.error);
    EXPECT_EQ(f.log.count(c.logged), 1u);
    const uint8_t led[] = {0x90, 1, 127};
    EXPECT_FALSE(f.source.send(0, led, 1));
  }
}

TEST(AlsaMidiSource, UnconnectableSourceIsSkipped) {
  SourceFixture f;
  const auto bad = f.system->addSource("broken");
  f.system->failConnect(bad, true);
  f.system->addSource("good");
  ASSERT_TRUE(f.source.start(*f.input));
  EXPECT_EQ(f.log.count("could not connect MIDI source broken"), 1u);
  // The source that failed to connect uses up no slot, so the next one gets slot 0.
  EXPECT_STREQ(f.input->portName(0).c_str(), "good");
  EXPECT_EQ(f.source.connected(), 1);
}

// A studio graph: Midi Through and eight DAW outputs come before the
// controller. Midi Through is never taken, the controller a preset knows
// takes a port (a DAW output gives its up) and the panel learns who is out.
TEST(AlsaMidiSource, KnownControllersGoFirstAndMidiThroughNever) {
  SourceFixture f;
  f.source.setPreference(
      [](std::string_view device) { return device.find("DDJ-FLX4") != std::string_view::npos; });
  const auto through = f.system->addSource("Midi Through Port-0");
  std::vector<platform::MidiEndpoint> daw;
  for (int i = 0; i < 8; ++i) daw.push_back(f.system->addSource("DAW out " + std::to_string(i)));
  const auto flx4 = f.system->addSource("DDJ-FLX4 MIDI 1");
  // Ten sources compete for eight slots. Midi Through is barred and the known controller goes
  // first, which leaves seven slots for eight DAW outputs, so the last of them, number 7, is out.
  ASSERT_TRUE(f.source.start(*f.input));
  EXPECT_FALSE(f.system->connected(through));
  EXPECT_TRUE(f.system->connected(flx4));
  EXPECT_STREQ(f.input->portName(0).c_str(), "DDJ-FLX4");
  EXPECT_EQ(f.source.connected(), 8);
  const std::vector<AlsaMidiSource::LeftOut>& left = f.source.leftOut();
  ASSERT_EQ(left.size(), 2u);
  // Names in this list have their spaces turned into hyphens, unlike the name the port was added
  // with.
  EXPECT_EQ(left[0].name, "Midi-Through-Port-0");
  EXPECT_EQ(left[0].reason, "a pass-through port, never connected");
  EXPECT_EQ(left[1].name, "DAW-out-7");
  EXPECT_EQ(left[1].reason, "all 8 ports are taken");

  // Plugged in once the ports are full, it takes a DAW output's port.
  f.system->remove(flx4);
  f.source.poll();
  // The slot freed by the controller goes to the DAW output that was waiting, so all eight are
  // taken again before the controller returns.
  EXPECT_TRUE(f.system->connected(daw[7]));
  const auto again = f.system->addSource("DDJ-FLX4 MIDI 1");
  f.source.poll();
  EXPECT_TRUE(f.system->connected(again));
  ASSERT_EQ(f.source.leftOut().size(), 2u);
  EXPECT_EQ(f.source.leftOut()[1].reason, "all 8 ports are taken");
}

// An unknown controller (no preset, no saved mapping) that its bridge marks
// as hardware takes a port from a software output; a controller a preset
// knows then takes another software output's, never the hardware's.
TEST(AlsaMidiSource, HardwareGoesBeforeSoftwareAndKnownBeforeBoth) {
  SourceFixture f;
  // An exact match works although the port is called "DDJ-FLX4 MIDI 1", because the preference is
  // asked about the shortened device name.
  f.source.setPreference([](std::string_view device) { return device == "DDJ-FLX4"; });
  std::vector<platform::MidiEndpoint> daw;
  for (int i = 0; i < 8; ++i) daw.push_back(f.system->addSource("DAW out " + std::to_string(i)));
  ASSERT_TRUE(f.source.start(*f.input));
  const auto keys = f.system->addSource("Keystation 49 MIDI 1");
  // Marked before the poll, so the rescan that first sees this port already ranks it as hardware.
  f.system->setHardware(keys, true);
  f.source.poll();
  EXPECT_TRUE(f.system->connected(keys));
  const auto flx4 = f.system->addSource("DDJ-FLX4 MIDI 1");
  f.source.poll();
  EXPECT_TRUE(f.system->connected(flx4));
  EXPECT_TRUE(f.system->connected(keys));
  // Eight DAW outputs less one for the keyboard and one for the known controller leaves six.
  EXPECT_EQ(std::count_if(daw.begin(), daw.end(),
                          [&](platform::MidiEndpoint e) { return f.system->connected(e); }),
            6);
}

// Two units of one model are two controllers: the second is "NAME #2", and
// the name comes free again when the first is unplugged.
TEST(AlsaMidiSource, TwoIdenticalUnitsGetTheirOwnNames) {
  SourceFixture f;
  const auto first = f.system->addSource("DDJ-FLX4 MIDI 1");
  f.system->addSource("DDJ-FLX4 MIDI 1");
  ASSERT_TRUE(f.source.start(*f.input));
  EXPECT_STREQ(f.input->portName(0).c_str(), "DDJ-FLX4");
  EXPECT_STREQ(f.input->portName(1).c_str(), "DDJ-FLX4 #2");
  f.system->remove(first);
  // This poll lets the source see the unplugging by itself, which frees slot 0 and the plain name
  // before the next unit appears.
  f.source.poll();
  f.system->addSource("DDJ-FLX4 MIDI 1");
  f.source.poll();
  EXPECT_STREQ(f.input->portName(0).c_str(), "DDJ-FLX4");
}

// A failed start is tried again by poll, off the owner's thread, so MIDI
// comes back without a restart of the audio; a stop by the owner stays
// stopped.
TEST(AlsaMidiSource, AFailedStartIsRetriedAndAStopIsKept) {
  SourceFixture f;
  f.system->addSource("pad");
  f.system->setFailures({5, 0, 0});
  EXPECT_FALSE(f.source.start(*f.input));
  EXPECT_FALSE(f.source.running());
  EXPECT_EQ(f.source.lastError(), "client failed: 5");
  f.system->setFailures({});
  // One poll may not be enough, since the retry runs on another thread and its result shows up
  // later.
  EXPECT_TRUE(pollUntil(f.source, [&] { return f.source.running(); }));
  EXPECT_EQ(f.source.connected(), 1);
  f.source.stop();
  // After a failed start a poll would try again; after stop it must not.
  f.source.poll();
  EXPECT_FALSE(f.source.running());
}

}  // namespace
}  // namespace zel
