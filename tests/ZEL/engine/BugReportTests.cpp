/*
 * Checks the pieces of a bug report one by one: the reply address, the description text, the
 * endpoint URL, the JSON that is built from them, and the message chosen from a reply. The HTTP
 * status and body are passed in as plain values, so no server is needed. Address, URL and reply
 * rules are run as tables whose failing rows print their input. The tests share nothing but the
 * constant settings.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "ZEL/engine/BugReport.h"

namespace zel {
namespace {

// The third and fourth values reappear word for word in the expected texts of the outcome test, so
// a change here has to be made there as well.
const BugReportSettings kSettings{
    QStringLiteral("https://forms.example.org/submit"), QStringLiteral("https://zel.example.org"),
    QStringLiteral("bugs@zel.example.org"), QStringLiteral("FormMail")};

// The dot may follow the at sign directly, but something must come after it: "a@.c" passes and
// "a@b." fails. A dot before the at sign does not count, so "a.b@c" fails. This is a plausibility
// check rather than full address syntax, which is why a doubled at sign passes.
TEST(BugReport, ReplyAddressesNeedAnAtADotAfterItAndNoBlank) {
  struct Case {
    const char* address;
    bool plausible;
  };
  const Case cases[] = {{"a@b.c", true},    {"dj@club.example.org", true},
                        {"a@.c", true},     {"@b.c", false},
                        {"a@", false},      {"a@bc", false},
                        {"a@b.", false},    {"a@b .c", false},
                        {"a b@c.d", false}, {"", false},
                        {"a.b@c", false},   {"a@@b.c", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(isPlausibleReplyAddress(QString::fromUtf8(c.address)), c.plausible) << c.address;
  }
}

TEST(BugReport, TheDescriptionIsTrimmedAndCutAtWholeCharacters) {
  EXPECT_EQ(bugReportDescription(QStringLiteral(" \n\t what\n ")), QStringLiteral("what"));
  EXPECT_TRUE(bugReportDescription(QStringLiteral(" \n \r\n ")).isEmpty());
  const QString nineThousand(9000, QLatin1Char('x'));
  EXPECT_EQ(bugReportDescription(nineThousand), nineThousand.left(8000));
  // The 8,000th character is an emoji of two UTF-16 units: kept whole.
  const QString emoji = QStringLiteral("\U0001F3A7");
  // The limit counts characters as a reader sees them, while QString counts UTF-16 units. Here
  // 7,999 letters plus one emoji are 8,000 characters but 8,001 units; a plain left(8000) would
  // keep half of the surrogate pair.
  const QString text = QString(7999, QLatin1Char('a')) + emoji + QString(1000, QLatin1Char('b'));
  const QString cut = bugReportDescription(text);
  EXPECT_EQ(cut, QString(7999, QLatin1Char('a')) + emoji);
  EXPECT_EQ(cut.size(), 8001);
  // An accented letter written as two code points counts once.
  const QString accented = QString(7999, QLatin1Char('a')) + QStringLiteral("e\u0301") + "zz";
  EXPECT_EQ(bugReportDescription(accented), accented.left(8001));
}

TEST(BugReport, OnlyHttpsEndpointsWithAHostAreUsed) {
  EXPECT_TRUE(bugReportUrl(kSettings.endpoint));
  EXPECT_TRUE(bugReportUrl(QStringLiteral("https://127.0.0.1:8443/f")));
  // The rows cover an empty string, other schemes, https without a host, a missing scheme and a
  // blank inside the host.
  for (const char* bad :
       {"", "http://forms.example.org/submit", "ftp://x.org/", "https://",
        "forms.example.org/submit", "file:///etc/passwd", "https://exa mple.org/"}) {
    EXPECT_FALSE(bugReportUrl(QString::fromUtf8(bad))) << bad;
  }
}

TEST(BugReport, TheReportHoldsFourteenTextMembers) {
  const BugReportMachine machine{"1.2", "Debian GNU/Linux 12", "48000 Hz", "4", "DDJ-FLX4", ""};
  const QByteArray json =
      bugReportJson(QStringLiteral("a@b.c"), QStringLiteral("it \"broke\""), machine);
  EXPECT_FALSE(json.contains('\n')) << "compact";
  const QJsonObject report = QJsonDocument::fromJson(json).object();
  EXPECT_EQ(report.size(), 14);
  for (auto member = report.begin(); member != report.end(); ++member) {
    // The type is checked separately because toString() gives an empty string for a value of
    // another type. Flags are text too: the captcha member is the string "false", not a JSON
    // boolean.
    EXPECT_TRUE(member.value().isString()) << member.key().toStdString();
  }
  EXPECT_EQ(report["_replyto"].toString(), "a@b.c");
  EXPECT_EQ(report["_subject"].toString(), QStringLiteral("ZEL bug \u00b7 Linux"));
  EXPECT_EQ(report["host"].toString(), "Linux");
  EXPECT_EQ(report["_captcha"].toString(), "false");
  EXPECT_EQ(report["message"].toString(), "it \"broke\"");
  EXPECT_EQ(report["worst1s"].toString(), "");
}

// A status from 200 to 299 with a success marker means sent. An activation or confirmation word
// gives the activation hint whatever the status, so status 0 with "confirmation" is not reported
// as a missing network; status 0 with an empty body is.
TEST(BugReport, TheRepliesStatusAndBodyDecideTheOutcome) {
  const QString sent = QStringLiteral("Sent. We'll reply from bugs@zel.example.org.");
  const QString activate = QStringLiteral(
      "Check bugs@zel.example.org for FormMail's Activate Form email (spam too), then send again.");
  const QString couldNotSend = QString::fromUtf8(kBugReportCouldNotSend);
  const QString noNetwork = QString::fromUtf8(kBugReportNoNetwork);
  struct Case {
    int status;
    QByteArray body;
    bool sent;
    QString text;
  };
  const Case cases[] = {
      {200, R"({"success":true})", true, sent},
      {201, R"({"success": true})", true, sent},
      {299, R"({"success":"true","x":1})", true, sent},
      {204, R"({"success": "true"})", true, sent},
      {200, R"({"success":false})", false, couldNotSend},
      {200, R"({"Success":true})", false, couldNotSend},
      {200, "", false, couldNotSend},
      {500, R"({"success":true})", false, couldNotSend},
      {300, R"({"success":true})", false, couldNotSend},
      {199, R"({"success":true})", false, couldNotSend},
      {200, R"({"message":"Confirmation needed"})", false, activate},
      {403, "please ACTIVATE this form", false, activate},
      {0, "confirmation", false, activate},
      {0, "", false, noNetwork},
      {-1, "", false, couldNotSend},
      // Not UTF-8: read as empty, so no marker counts.
      {200, QByteArray("{\"success\":true}\xff", 17), false, couldNotSend},
      {200, QByteArray("\xe2\x82", 2), false, couldNotSend},
      {200, QByteArray(R"({"success":tr)"), false, couldNotSend},
      {200, QByteArray(1 << 20, '\0') + R"("success":true)", true, sent},
  };
  // The body is searched as text, not parsed: the last row has a mebibyte of zero bytes before a
  // bare marker without braces and still counts as sent. The marker's key is case-sensitive, while
  // "ACTIVATE" and "Confirmation" match in either case.
  for (const Case& c : cases) {
    const BugReportResult result = bugReportOutcome(c.status, c.body, kSettings);
    // Only the first 40 bytes are printed, since one body is over a mebibyte long.
    EXPECT_EQ(result.sent, c.sent) << c.status << " " << c.body.left(40).toStdString();
    EXPECT_EQ(result.text, c.text) << c.status << " " << c.body.left(40).toStdString();
  }
}

}  // namespace
}  // namespace zel
