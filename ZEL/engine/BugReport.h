#pragma once

// The bug report's rules, free of widgets and network: where it goes (build
// settings, empty by default), the reply-address check, the description's
// cut, the JSON the form-to-mail service receives and the reading of its
// reply. Plain functions; any thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUrl>
#include <optional>

namespace zel {

// The deployment's form-to-mail service: its HTTPS JSON endpoint, the
// product site's origin (no trailing slash), the mailbox replies come from
// and the service's display name.
struct BugReportSettings {
  QString endpoint;
  QString siteOrigin;
  QString replyAddress;
  QString serviceName;
  // The values this build was configured with.
  static BugReportSettings fromBuild();
};

struct BugReportResult {
  bool sent = false;
  QString text;
  bool operator==(const BugReportResult&) const = default;
};

// What the report says about this machine beside the user's words.
struct BugReportMachine {
  QString version;
  QString os;
  QString audio;
  QString decks;
  QString midi;
  QString worst1s;
};

inline constexpr qsizetype kBugReportMessageCharacters = 8000;
inline constexpr int kBugReportTimeoutMs = 15000;

extern const char* const kBugReportNeedAddress;
extern const char* const kBugReportNeedWords;
extern const char* const kBugReportCouldNotSend;
extern const char* const kBugReportNoNetwork;
extern const char* const kBugReportNotSentHere;

// An "@" not first, something after it holding a "." with something after
// that, and no blank.
bool isPlausibleReplyAddress(const QString& address);
// Trimmed, then cut to its first 8,000 user-visible characters (an emoji or
// a letter with its accents counts once and is never split).
QString bugReportDescription(const QString& typed);
// The endpoint when it is an https URL with a host; nothing else is sent to.
std::optional<QUrl> bugReportUrl(const QString& endpoint);
// The report as a text file, for a build that sends none: the reply
// address, the description and this machine's summary.
QString bugReportText(const QString& email, const QString& description, const QString& booth);
// The fourteen text members, compact.
QByteArray bugReportJson(const QString& trimmedEmail, const QString& description,
                         const BugReportMachine& machine);
// The service's answer: `status` is 0 when the reply was not HTTP; a body
// that is not UTF-8 reads as empty.
BugReportResult bugReportOutcome(int status, QByteArrayView body,
                                 const BugReportSettings& settings);

}  // namespace zel
