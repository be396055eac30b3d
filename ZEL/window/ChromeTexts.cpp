/*
 * Turns engine values passed in as arguments into the strings and meter levels that the chrome row
 * displays. Nothing is kept between calls, so the same arguments give the same result. The route
 * summary joins device facts to a routing phrase chosen by a private helper. Deck and output-pair
 * indices arrive zero-based and are raised to one-based numbers only as the text is written.
 */
#include "ZEL/window/ChromeTexts.h"

#include <algorithm>
#include <cmath>

namespace zel {
namespace {

constexpr double kAmberShare = 0.5;
constexpr double kRedShare = 0.75;
constexpr double kFastPlatterRpm = 40;

QString routingPart(const BridgeDeviceInfo& device, int64_t visibleDecks) {
  // Show output takes precedence over the channel count. Pair 0 reads as 1/2 and pair 1 as 3/4;
  // each arg() fills the lowest marker left, so the order of the calls matters.
  if (device.showOutputEnabled) {
    return QStringLiteral("PA %1/%2 · booth %3/%4")
        .arg(2 * device.paOutputPair + 1)
        .arg(2 * device.paOutputPair + 2)
        .arg(2 * device.boothOutputPair + 1)
        .arg(2 * device.boothOutputPair + 2);
  }
  if (device.outputChannels < 8) return QStringLiteral("stereo master");
  // Each deck takes two channels, so 8 outputs with 6 visible decks reads "decks 1–4".
  return QStringLiteral("decks 1–%1")
      .arg(std::min<int64_t>(visibleDecks, device.outputChannels / 2));
}

}  // namespace

QString routeSummary(const std::optional<BridgeDeviceInfo>& device, int64_t visibleDecks) {
  if (!device) return QStringLiteral("No active output");
  // A NaN or infinite rate is written as 0 Hz.
  const double rate = std::isfinite(device->sampleRate) ? std::round(device->sampleRate) : 0;
  QString summary = QString::fromStdString(device->routeName) + QStringLiteral(" · ") +
                    QString::number(rate, 'f', 0) + QStringLiteral(" Hz · ") +
                    QString::number(device->outputChannels) + QStringLiteral(" outputs");
  if (device->duplex && device->inputChannels > 0)
    summary += QStringLiteral(" · %1 in").arg(device->inputChannels);
  return summary + QStringLiteral(" · ") + routingPart(*device, visibleDecks);
}

MeterLevel callbackMeterLevel(const std::optional<BridgeDeviceInfo>& device, double worstMillis) {
  // The negated comparison also rejects a NaN rate, which "<= 0" would let through to the division
  // below.
  if (!device || !(device->sampleRate > 0) || device->framesPerBuffer <= 0) return MeterLevel::Dim;
  // For example, 480 frames at 48000 Hz last 10 ms: 5 ms stays dim, 6 ms is amber and 8 ms is red.
  // Red must be tested first, since those values pass the amber test too.
  const double bufferMillis = double(device->framesPerBuffer) / device->sampleRate * 1000;
  if (worstMillis > kRedShare * bufferMillis) return MeterLevel::Red;
  if (worstMillis > kAmberShare * bufferMillis) return MeterLevel::Amber;
  return MeterLevel::Dim;
}

QString worstCallbackText(double worstMillis) {
  return QStringLiteral("worst 1s ") + QString::number(worstMillis, 'f', 2) + QStringLiteral("ms");
}

QString diagnosticsLine(double worstMillis, int64_t residentMegabytes) {
  return QStringLiteral("Worst callback ") + QString::number(worstMillis, 'f', 2) +
         QStringLiteral(" ms · ") + QString::number(residentMegabytes) + QStringLiteral(" MB");
}

QString fxChipTitle(int64_t selectedTarget, const QString& status) {
  QString destination;
  // -1 and -2 are reserved values; anything else is used unchecked as a zero-based deck index.
  if (selectedTarget == -1) {
    destination = QStringLiteral("MASTER FX");
  } else if (selectedTarget == -2) {
    destination = QStringLiteral("FX —");
  } else {
    destination = QStringLiteral("FX D") + QString::number(selectedTarget + 1);
  }
  return destination + QStringLiteral(" · ") + status;
}

QString dvsChipTitle(bool live, int64_t focusDeck, double platterRpm) {
  if (!live) return QStringLiteral("DVS");
  QString title = QStringLiteral("DVS ") + QString::number(focusDeck + 1);
  // The comparison is strict, so exactly 40 adds no suffix, nor does NaN.
  if (platterRpm > kFastPlatterRpm) title += QStringLiteral(" · 45");
  return title;
}

QString libraryButtonLabel(int64_t trackCount) {
  if (trackCount < 1) return QStringLiteral("Library");
  return QStringLiteral("Library ") + QString::number(trackCount);
}

QString midiButtonLabel(int64_t portCount) {
  if (portCount < 1) return QStringLiteral("MIDI");
  return QStringLiteral("MIDI ") + QString::number(portCount);
}

QString linkButtonLabel(int64_t linkPort, int64_t surfaces) {
  // The count needs both an open port and a surface, whereas the compact title looks at the port
  // alone.
  if (linkPort >= 1 && surfaces >= 1) return QStringLiteral("Link ") + QString::number(surfaces);
  return QStringLiteral("Link");
}

QString compactLinkTitle(int64_t linkPort) {
  return linkPort >= 1 ? QStringLiteral("Link ●") : QStringLiteral("Link");
}

QString helpButtonTip(const BugReportSettings& settings) {
  // The endpoint alone decides the wording; the reply address is read only once it yields a URL.
  if (!bugReportUrl(settings.endpoint)) {
    return QStringLiteral("Report a bug. ") + QString::fromUtf8(kBugReportNotSentHere);
  }
  return QStringLiteral("Report a bug. We reply from ") + settings.replyAddress + QLatin1Char('.');
}

}  // namespace zel
