/*
 * Checks how a number field writes values in a locale and when typed text becomes a commit. Owner
 * plays the model: the field's callback records each value, stores it only while accepts is set,
 * and writes the stored value back, so the text shows what the owner kept.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <vector>

#include "ZEL/editor/NumberField.h"

namespace zel {
namespace {

TEST(NumberField, FormatsInTheLocaleWithAtMostTwoDecimals) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const QLocale german(QLocale::German, QLocale::Germany);
  const struct {
    double value;
    const char* english;
    const char* german;
  } cases[] = {{30, "30", "30"},        {0.5, "0.5", "0,5"},
               {1.239, "1.24", "1,24"}, {1234.5, "1,234.5", "1.234,5"},
               {-0.001, "0", "0"},      {-2.5, "-2.5", "-2,5"}};
  // 1.239 rounds to 1.24, and -0.001 rounds to zero without keeping its minus sign.
  for (const auto& c : cases) {
    EXPECT_EQ(NumberField::formatted(c.value, english).toStdString(), c.english) << c.value;
    EXPECT_EQ(NumberField::formatted(c.value, german).toStdString(), c.german) << c.value;
  }
}

// The owner keeps the number; the field commits what the user confirms.
struct Owner {
  double stored = 4;
  bool accepts = true;
  std::vector<double> commits;
  // Declared last because members are initialised in order and this initialiser reads stored.
  NumberField field{"Start · beat", stored, 65, [this](double value) {
                      commits.push_back(value);
                      if (accepts) stored = value;
                      field.setValue(stored);
                    }};
  Owner() {
    // Fixes the locale so the expected texts don't depend on the machine's; setValue() then writes
    // the number in it.
    field.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    field.setValue(stored);
    field.show();
  }
  void type(const QString& text, bool viaReturn = true) {
    field.field()->setFocus();
    // Makes the keys replace the old text instead of adding to it.
    field.field()->selectAll();
    QTest::keyClicks(field.field(), text);
    if (viaReturn) {
      QTest::keyClick(field.field(), Qt::Key_Return);
    } else {
      leave();
    }
  }
  // What the field reports when it loses focus.
  void leave() { emit field.field()->editingFinished(); }
};

TEST(NumberField, CommitsAConfirmedNumberOnce) {
  Owner owner;
  EXPECT_EQ(owner.field.field()->width(), 65);
  EXPECT_EQ(owner.field.field()->accessibleName(), "Start · beat");
  owner.type("12.5");
  owner.leave();  // leaving after Return commits nothing more
  EXPECT_EQ(owner.commits, std::vector<double>{12.5});
  EXPECT_EQ(owner.field.field()->text(), "12.5");
  owner.type("1,000", false);
  EXPECT_EQ(owner.commits, (std::vector<double>{12.5, 1000}));
  // Text that is no number commits nothing, and the last stored value comes back.
  owner.type("soon");
  EXPECT_EQ(owner.commits.size(), 2u);
  EXPECT_EQ(owner.field.field()->text(), "1,000");
}

TEST(NumberField, ARefusedCommitShowsTheOwnersValueAgain) {
  Owner owner;
  owner.accepts = false;
  owner.type("99");
  EXPECT_EQ(owner.commits, std::vector<double>{99});
  EXPECT_EQ(owner.field.field()->text(), "4");
  owner.field.setLocale(QLocale(QLocale::German, QLocale::Germany));
  owner.field.setValue(2.25);
  EXPECT_EQ(owner.field.field()->text(), "2,25");
}

}  // namespace
}  // namespace zel
