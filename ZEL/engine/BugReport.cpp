/*
 * Checks what the user typed, builds the report as JSON or plain text, and turns the service's
 * answer into a message for the user. The functions share no state; the build's settings enter
 * through fromBuild and are passed on as arguments. Sending itself happens elsewhere: bugReportUrl
 * decides whether there is a target, and bugReportOutcome reads the status and body that came
 * back.
 */
#include "ZEL/engine/BugReport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#ifndef ZEL_BUG_REPORT_ENDPOINT
// A value defined by the build takes precedence over these four defaults. It must be a string
// literal, because fromBuild puts it inside QStringLiteral.
#define ZEL_BUG_REPORT_ENDPOINT ""
#endif
#ifndef ZEL_BUG_REPORT_SITE_ORIGIN
#define ZEL_BUG_REPORT_SITE_ORIGIN ""
#endif
#ifndef ZEL_BUG_REPORT_REPLY_ADDRESS
#define ZEL_BUG_REPORT_REPLY_ADDRESS ""
#endif
#ifndef ZEL_BUG_REPORT_SERVICE_NAME
#define ZEL_BUG_REPORT_SERVICE_NAME ""
#endif

namespace zel {

const char* const kBugReportNeedAddress = "Need a reply address \u2014 we email you back.";
const char* const kBugReportNeedWords = "Need a few words about what happened.";
const char* const kBugReportNotSentHere =
    "Reports are not sent from this build. Save the report as a file and pass it on to the "
    "people who gave you ZEL.";
const char* const kBugReportCouldNotSend = "Could not send. Check the network, then try again.";
const char* const kBugReportNoNetwork =
    "Could not reach the network. Check the connection and try again.";

namespace {

// The body is searched as text and not parsed, so these spellings cover true as a boolean or a
// string, with or without a space after the colon.
const char* const kSuccessMarkers[] = {"\"success\":true", "\"success\": true",
                                       "\"success\":\"true\"", "\"success\": \"true\""};

// An empty result matches no marker and no activation word, so the outcome then rests on the
// status alone.
QString readUtf8(QByteArrayView body) {
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder.decode(body);
  return decoder.hasError() ? QString() : text;
}

}  // namespace

BugReportSettings BugReportSettings::fromBuild() {
  // The values are matched by position and must follow the field order of BugReportSettings.
  return {QStringLiteral(ZEL_BUG_REPORT_ENDPOINT), QStringLiteral(ZEL_BUG_REPORT_SITE_ORIGIN),
          QStringLiteral(ZEL_BUG_REPORT_REPLY_ADDRESS),
          QStringLiteral(ZEL_BUG_REPORT_SERVICE_NAME)};
}

bool isPlausibleReplyAddress(const QString& address) {
  const qsizetype at = address.indexOf(QLatin1Char('@'));
  if (at <= 0 || at + 1 >= address.size()) return false;
  const qsizetype dot = address.indexOf(QLatin1Char('.'), at + 1);
  if (dot < 0 || dot + 1 >= address.size()) return false;
  return !address.contains(QLatin1Char(' '));
}

QString bugReportDescription(const QString& typed) {
  const QString trimmed = typed.trimmed();
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, trimmed);
  qsizetype counted = 0;
  while (characters.toNextBoundary() >= 0) {
    // position() is a grapheme boundary in UTF-16 units, so the cut text can be longer than 8,000
    // units. A text of exactly 8,000 characters is returned whole.
    if (++counted == kBugReportMessageCharacters) return trimmed.left(characters.position());
  }
  return trimmed;
}

std::optional<QUrl> bugReportUrl(const QString& endpoint) {
  // StrictMode refuses a malformed address where the default mode would try to repair it.
  const QUrl url(endpoint, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
    return std::nullopt;
  }
  return url;
}

QByteArray bugReportJson(const QString& trimmedEmail, const QString& description,
                         const BugReportMachine& machine) {
  // QJsonObject sorts its keys, so the order here is not the order sent. All values are strings,
  // "_captcha" included, and toJson escapes quotes and line breaks in the description.
  const QJsonObject report{
      {QStringLiteral("email"), trimmedEmail},
      {QStringLiteral("_replyto"), trimmedEmail},
      {QStringLiteral("_subject"), QStringLiteral("ZEL bug \u00b7 Linux")},
      {QStringLiteral("_template"), QStringLiteral("table")},
      {QStringLiteral("_captcha"), QStringLiteral("false")},
      {QStringLiteral("name"), QStringLiteral("ZEL")},
      {QStringLiteral("host"), QStringLiteral("Linux")},
      {QStringLiteral("version"), machine.version},
      {QStringLiteral("os"), machine.os},
      {QStringLiteral("audio"), machine.audio},
      {QStringLiteral("decks"), machine.decks},
      {QStringLiteral("midi"), machine.midi},
      {QStringLiteral("worst1s"), machine.worst1s},
      {QStringLiteral("message"), description},
  };
  return QJsonDocument(report).toJson(QJsonDocument::Compact);
}

BugReportResult bugReportOutcome(int status, QByteArrayView body,
                                 const BugReportSettings& settings) {
  const QString text = readUtf8(body);
  const bool accepted = status >= 200 && status <= 299;
  // A 2xx status is not enough: the body must also report success. This comes first, so a success
  // reply that mentions a confirmation still counts as sent.
  if (accepted) {
    for (const char* marker : kSuccessMarkers) {
      if (text.contains(QLatin1String(marker))) {
        return {true, QStringLiteral("Sent. We'll reply from ") + settings.replyAddress +
                          QLatin1Char('.')};
      }
    }
  }
  // Looked for under any status: a 200 with "success":"false" and the word "Activate" sends the
  // user to the mailbox.
  if (text.contains(QLatin1String("confirmation"), Qt::CaseInsensitive) ||
      text.contains(QLatin1String("activate"), Qt::CaseInsensitive)) {
    return {false, QStringLiteral("Check ") + settings.replyAddress + QStringLiteral(" for ") +
                       settings.serviceName +
                       QStringLiteral("'s Activate Form email (spam too), then send again.")};
  }
  return {false, QString::fromUtf8(status == 0 ? kBugReportNoNetwork : kBugReportCouldNotSend)};
}

QString bugReportText(const QString& email, const QString& description, const QString& booth) {
  // One arg call fills all three places in a single pass, so a "%1" typed in the description stays
  // as typed.
  return QStringLiteral(
             "ZEL bug report\n\nreply email: %1\n\nwhat happened:\n%2\n\nthis booth:\n%3\n")
      .arg(email.trimmed(), description, booth);
}

}  // namespace zel
