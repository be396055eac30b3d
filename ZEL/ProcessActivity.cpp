/*
 * Inhibits the screen saver on construction and releases it on destruction. cookie_ joins the two:
 * it is set only after a reply that carries an argument, and without it the destructor sends
 * nothing. Both calls block the calling thread, each for at most kCallTimeoutMs.
 */
#include "ZEL/ProcessActivity.h"

#include <QDBusMessage>

#include "platform/log/SystemLog.h"

namespace zel {
namespace {

constexpr int kCallTimeoutMs = 1000;
const char* const kService = "org.freedesktop.ScreenSaver";
const char* const kPath = "/org/freedesktop/ScreenSaver";

QDBusMessage screenSaverCall(const char* method) {
  // kService appears twice because the service and its interface share one name.
  return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}

void logUnavailable(const QString& why) {
  const QByteArray text = ("the screen saver is not inhibited: " + why).toUtf8();
  platform::systemLog().write(platform::LogLevel::Info, "app", "activity",
                              std::string_view(text.constData(), size_t(text.size())));
}

}  // namespace

ProcessActivity::ProcessActivity(const QString& reason, const QDBusConnection& bus) : bus_(bus) {
  if (!bus_.isConnected()) {
    logUnavailable("no session bus");
    return;
  }
  QDBusMessage call = screenSaverCall("Inhibit");
  call << QStringLiteral("ZEL") << reason;
  const QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
  // A timeout or a missing service also comes back as a message, of error type, so this one test
  // covers them.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    logUnavailable(reply.errorMessage().isEmpty() ? QStringLiteral("no reply")
                                                  : reply.errorMessage());
    return;
  }
  cookie_ = reply.arguments().front().toUInt();
}

ProcessActivity::~ProcessActivity() {
  if (!cookie_) return;
  QDBusMessage call = screenSaverCall("UnInhibit");
  call << *cookie_;
  bus_.call(call, QDBus::Block, kCallTimeoutMs);
}

}  // namespace zel
