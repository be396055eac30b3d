/*
 * Pins down the exact wording and warning levels of the window chrome texts. Device descriptions
 * are built by one helper, altered field by field where a case needs it, and passed with deck
 * counts or timings to the text functions, whose results are compared with literal strings. Most
 * tests are tables, so a new case is a new row. The expected strings hold characters outside
 * ASCII, so they are read as UTF-8 before comparison. The locale test changes a process-wide
 * default and has to put it back.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include "ZEL/window/ChromeTexts.h"

namespace zel::test {
namespace {

// The buffer is fixed at 480 frames, which the meter test relies on: at 48000 Hz it lasts 480 /
// 48000 = 10 ms.
BridgeDeviceInfo device(const char* name, double rate, int64_t outputs, int64_t inputs,
                        bool duplex) {
  BridgeDeviceInfo info;
  info.routeName = name;
  info.sampleRate = rate;
  info.framesPerBuffer = 480;
  info.outputChannels = outputs;
  info.inputChannels = inputs;
  info.duplex = duplex;
  return info;
}

TEST(ChromeTexts, RouteSummaryNamesDeviceRateChannelsAndRouting) {
  BridgeDeviceInfo split = device("Split", 48000, 8, 0, false);
  // With show output enabled the summary names the PA and booth pairs. The same 8 outputs without
  // it read "decks 1–4", as the "Eight" row shows.
  split.showOutputEnabled = true;
  split.paOutputPair = 0;
  split.boothOutputPair = 1;
  // The copy keeps the name, so both summaries begin with "Split". Pairs count from zero and cover
  // channels 2p+1 and 2p+2, so pair 2 reads 5/6 and pair 1 reads 3/4.
  BridgeDeviceInfo laterPairs = split;
  laterPairs.paOutputPair = 2;
  laterPairs.boothOutputPair = 1;
  struct Case {
    std::optional<BridgeDeviceInfo> device;
    int64_t decks;
    const char* summary;
  };
  // The rows sit on the edges of the routing choice. Eight outputs are enough for per-deck routing
  // and seven are not. The deck range ends at the smaller of the deck count and 4, so 6 decks give
  // 1–4 and 2 decks give 1–2. Inputs are named only when the device is duplex and has some. The
  // rate is rounded to whole hertz, so 44100.5 becomes 44101 and 44100.49 becomes 44100.
  const Case cases[] = {
      {std::nullopt, 4, "No active output"},
      {device("Studio", 44100, 2, 0, false), 4, "Studio · 44100 Hz · 2 outputs · stereo master"},
      {device("A9", 48000, 12, 12, true), 4, "A9 · 48000 Hz · 12 outputs · 12 in · decks 1–4"},
      {device("Inputs but not duplex", 48000, 2, 2, false), 4,
       "Inputs but not duplex · 48000 Hz · 2 outputs · stereo master"},
      {device("Duplex without inputs", 48000, 2, 0, true), 4,
       "Duplex without inputs · 48000 Hz · 2 outputs · stereo master"},
      {split, 4, "Split · 48000 Hz · 8 outputs · PA 1/2 · booth 3/4"},
      {laterPairs, 4, "Split · 48000 Hz · 8 outputs · PA 5/6 · booth 3/4"},
      {device("Eight", 48000, 8, 0, false), 6, "Eight · 48000 Hz · 8 outputs · decks 1–4"},
      {device("Eight", 48000, 8, 0, false), 2, "Eight · 48000 Hz · 8 outputs · decks 1–2"},
      {device("Nine", 48000, 9, 0, false), 8, "Nine · 48000 Hz · 9 outputs · decks 1–4"},
      {device("Seven", 48000, 7, 0, false), 8, "Seven · 48000 Hz · 7 outputs · stereo master"},
      {device("Half", 44100.5, 2, 0, false), 1, "Half · 44101 Hz · 2 outputs · stereo master"},
      {device("Below half", 44100.49, 2, 0, false), 1,
       "Below half · 44100 Hz · 2 outputs · stereo master"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(routeSummary(c.device, c.decks), QString::fromUtf8(c.summary));
  }
}

TEST(ChromeTexts, CallbackMeterTurnsAmberAboveHalfAndRedAboveThreeQuartersOfTheBuffer) {
  const BridgeDeviceInfo tenMillis = device("A9", 48000, 2, 0, false);  // 480 frames
  // Without a rate or a buffer size there is no buffer duration to compare with, so even a 99 ms
  // callback has to stay dim.
  BridgeDeviceInfo noRate = tenMillis;
  noRate.sampleRate = 0;
  BridgeDeviceInfo noBuffer = tenMillis;
  noBuffer.framesPerBuffer = 0;
  struct Case {
    std::optional<BridgeDeviceInfo> device;
    double worst;
    MeterLevel level;
  };
  // Both limits are exclusive. For the 10 ms buffer, 5.00 is still dim and 5.01 is amber, while
  // 7.50 is still amber and 7.51 is red.
  const Case cases[] = {
      {tenMillis, 5.00, MeterLevel::Dim},   {tenMillis, 5.01, MeterLevel::Amber},
      {tenMillis, 7.50, MeterLevel::Amber}, {tenMillis, 7.51, MeterLevel::Red},
      {std::nullopt, 99, MeterLevel::Dim},  {noRate, 99, MeterLevel::Dim},
      {noBuffer, 99, MeterLevel::Dim},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(callbackMeterLevel(c.device, c.worst), c.level) << c.worst;
  }
}

TEST(ChromeTexts, ChipAndButtonTitles) {
  // Deck indexes count from zero and titles from one, so index 2 reads D3. Index -1 selects the
  // master, and -2 shows a dash. The DVS chip adds a speed for 45 but not for 33⅓ or 40. A zero
  // count is left out, and a Link port of 0 hides the count even when it is 3.
  const std::pair<QString, const char*> cases[] = {
      {fxChipTitle(2, "OFF"), "FX D3 · OFF"},
      {fxChipTitle(0, "ON"), "FX D1 · ON"},
      {fxChipTitle(-1, "ON"), "MASTER FX · ON"},
      {fxChipTitle(-2, "UNAVAILABLE"), "FX — · UNAVAILABLE"},
      {dvsChipTitle(true, 0, 45), "DVS 1 · 45"},
      {dvsChipTitle(true, 0, 100.0 / 3.0), "DVS 1"},
      {dvsChipTitle(true, 3, 40), "DVS 4"},
      {dvsChipTitle(false, 0, 45), "DVS"},
      {libraryButtonLabel(0), "Library"},
      {libraryButtonLabel(1200), "Library 1200"},
      {midiButtonLabel(0), "MIDI"},
      {midiButtonLabel(2), "MIDI 2"},
      {linkButtonLabel(0, 3), "Link"},
      {linkButtonLabel(8080, 0), "Link"},
      {linkButtonLabel(8080, 3), "Link 3"},
      {compactLinkTitle(8080), "Link ●"},
      {compactLinkTitle(0), "Link"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, QString::fromUtf8(expected));
}

TEST(ChromeTexts, NumbersAreTheSameInEveryLocale) {
  // A default-constructed QLocale takes the current default, so this keeps the value restored at
  // the end. The checks use EXPECT, which carries on after a failure, so the restore still runs; a
  // failing ASSERT would return early and leave German set for later tests.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // German writes a decimal comma and groups thousands with a dot, so locale-aware formatting
  // would give "5,00" here and "12.000" for the library count.
  EXPECT_EQ(worstCallbackText(5.004), "worst 1s 5.00ms");
  EXPECT_EQ(worstCallbackText(7.519), "worst 1s 7.52ms");
  EXPECT_EQ(diagnosticsLine(12.5, 1234), QString::fromUtf8("Worst callback 12.50 ms · 1234 MB"));
  EXPECT_EQ(libraryButtonLabel(12000), "Library 12000");
  EXPECT_EQ(routeSummary(device("A9", 48000, 12, 12, true), 4),
            QString::fromUtf8("A9 · 48000 Hz · 12 outputs · 12 in · decks 1–4"));
  QLocale::setDefault(before);
}

}  // namespace
}  // namespace zel::test
