/*
 * Checks the plain values the bridge hands out: a waveform that shares the engine's columns and
 * still answers without any, and records whose fields start at zero, false or empty.
 */
#include <gtest/gtest.h>

#include <memory>

#include "bridge/BridgeValues.h"

namespace {

TEST(BridgeWaveform, EmptyReferenceHasNoColumns) {
  const BridgeWaveform none;
  // A missing reference and a waveform without columns must answer alike, while the track id and
  // the analysis flag are still kept.
  const BridgeWaveform empty(std::make_shared<const zel::Waveform>(), 7, true);
  for (const BridgeWaveform* waveform : {&none, &empty}) {
    EXPECT_EQ(waveform->columnCount(), 0);
    EXPECT_EQ(waveform->columnsPerSecond(), 150.0);
    EXPECT_EQ(waveform->columns(), nullptr);
  }
  EXPECT_EQ(empty.trackId, 7);
  EXPECT_TRUE(empty.fromAnalysis);
}

TEST(BridgeWaveform, ColumnsOutliveTheEnginesReference) {
  auto engineSide = std::make_shared<zel::Waveform>();
  engineSide->columns = {{31, 1, 2, 3}, {4, 5, 6, 7}};
  engineSide->columnsPerSecond = 75.0;
  const BridgeWaveform waveform(engineSide, 1, false);
  engineSide.reset();  // the deck loads another track
  ASSERT_EQ(waveform.columnCount(), 2);
  EXPECT_EQ(waveform.columnsPerSecond(), 75.0);
  // The columns read as packed bytes, four to a column, so index 7 is the last byte of the second
  // column.
  const uint8_t* bytes = waveform.columns();
  EXPECT_EQ(bytes[0], 31);
  EXPECT_EQ(bytes[7], 7);
}

TEST(BridgeValues, FreshRecordsAreZeroFalseAndEmpty) {
  const BridgeLoadResult load;
  EXPECT_EQ(load.deck, 0);
  EXPECT_FALSE(load.ok);
  EXPECT_TRUE(load.path.empty());
  const BridgeDeviceInfo info;
  EXPECT_EQ(info.sampleRate, 0.0);
  EXPECT_TRUE(info.routeName.empty());
  const BridgeReplayEvent event;
  EXPECT_EQ(event.kind, 0);
  EXPECT_EQ(event.deck, 0);
}

}  // namespace
