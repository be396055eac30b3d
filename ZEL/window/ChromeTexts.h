#pragma once

// The texts and colour rules of the chrome row, its chips and meters. Pure
// functions of the published engine state; numbers are written the same in
// every locale.

#include <QString>
#include <cstdint>
#include <optional>

#include "ZEL/engine/BugReport.h"
#include "bridge/BridgeValues.h"

namespace zel {

enum class MeterLevel { Dim, Amber, Red };

// One line for the device and its routing ("No active output" without one).
QString routeSummary(const std::optional<BridgeDeviceInfo>& device, int64_t visibleDecks);
// The worst callback against the buffer's duration: amber above half of it,
// red above three quarters; dim without a usable device.
MeterLevel callbackMeterLevel(const std::optional<BridgeDeviceInfo>& device, double worstMillis);
QString worstCallbackText(double worstMillis);
QString diagnosticsLine(double worstMillis, int64_t residentMegabytes);

// "MASTER FX", "FX —" or "FX D3", then " · " and the status.
QString fxChipTitle(int64_t selectedTarget, const QString& status);
// "DVS", or while live "DVS 1" and " · 45" above 40 rpm.
QString dvsChipTitle(bool live, int64_t focusDeck, double platterRpm);

QString libraryButtonLabel(int64_t trackCount);
QString midiButtonLabel(int64_t portCount);
QString linkButtonLabel(int64_t linkPort, int64_t surfaces);
QString compactLinkTitle(int64_t linkPort);
// The Help button's tip: the mailbox replies come from when this build sends
// reports, else what to do with a saved one, as the bug report sheet says.
QString helpButtonTip(const BugReportSettings& settings);

}  // namespace zel
