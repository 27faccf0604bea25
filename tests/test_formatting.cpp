/*
 * Tests the text formatting helpers: formatDateTime's pattern letters, formatFloat's number
 * patterns with comma decimals and dot thousands, editFileName's taking of one file name from
 * typed text, dayOfWeek's numbering and defaultErrorText's closing full stop.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QTime>

#include "platform/formatting.h"
#include "support/temp_dir.h"

using namespace zelt;

namespace {
// gtest prints std::string values on failure, so comparisons show the texts themselves.
std::string s(const QString& q) { return q.toStdString(); }
}  // namespace

TEST(Formatting, DateTimePatterns) {
  const QDateTime tuesday(QDate(2020, 3, 10), QTime(14, 5, 9));
  // Every field is a single digit, so single-letter tokens visibly drop the zero that doubled ones
  // keep.
  const QDateTime early(QDate(2005, 1, 2), QTime(3, 4, 5));
  const QDateTime midnight(QDate(2021, 12, 31), QTime(0, 0, 0));
  struct Case {
    const char* pattern;
    QDateTime when;
    const char* expected;
  } cases[] = {
      {"hhmm", tuesday, "1405"},
      {"hh:mm", tuesday, "14:05"},
      {"ddmmyyyy", tuesday, "10032020"},
      {"ddmmyy", tuesday, "100320"},
      {"mm", tuesday, "03"},
      {"yyyy", tuesday, "2020"},
      {"dd/mm/yyyy hh:mm", tuesday, "10/03/2020 14:05"},
      {"DD/MM/YY HH:MM:SS", tuesday, "10/03/20 14:05:09"},
      {"dd/mm/yyyy hh:mm:ss", tuesday, "10/03/2020 14:05:09"},
      // Single letters drop the leading zero; "yy" keeps it.
      {"d/m/yy h:m:s", early, "2/1/05 3:4:5"},
      {"y", early, "05"},
      {"yyy", early, "2005"},
      {"h hh", midnight, "0 00"},
      // "m" after an hour token are minutes, even across blanks and ":"...
      {"hh mm", tuesday, "14 05"},
      {"h.m", early, "3.4"},
      // ...but not with another letter between, not before the hour, and not
      // for a second "mm" after the minutes.
      {"hhxmm", tuesday, "14x03"},
      {"mm hh", tuesday, "03 14"},
      {"hh:mm:mm", tuesday, "14:05:03"},
      {"hhddmm", tuesday, "141003"},
      // Other characters are copied.
      {"[Backup] dd-", tuesday, "[Backup] 10-"},
      {"", tuesday, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(s(formatDateTime(QString::fromUtf8(c.pattern), c.when)), c.expected) << c.pattern;
}

TEST(Formatting, NumberPatterns) {
  struct Case {
    const char* pattern;
    double value;
    const char* expected;
  } cases[] = {
      {",0.00", 1024, "1.024,00"},
      {",0.00", 0, "0,00"},
      {",0.00", 12.345, "12,35"},
      {",0.00", 999.999, "1.000,00"},
      {",0.00", 1234567.891, "1.234.567,89"},
      {",0.00", -1234.5, "-1.234,50"},
      {",0.00", -0.001, "0,00"},
      {"0.00%", 12.5, "12,50%"},
      {"0.00%", 100, "100,00%"},
      {"0.00%", 0.25, "0,25%"},
      {"0.00", 1234567, "1234567,00"},
      {"0.##", 1, "1"},
      {"0.##", 1.5, "1,5"},
      {"#.##", 0.5, ",5"},
      {"000", 7, "007"},
      {"#,##0", 5, "5"},
      {"#,##0", 12345678, "12.345.678"},
      {"0", 2.5, "3"},  // halves round away from zero
      {"0", -2.5, "-3"},
      {"0.00", 1.005, "1,01"},
      {"0.00", 0.125, "0,13"},
      {"0.00", 0.004, "0,00"},
      {"\"R$ \",0.00", 10, "R$ 10,00"},
      {"'x;y' 0", 4, "x;y 4"},
      {"0.00;(0.00)", -3, "(3,00)"},
      {"0.00;(0.00);\"zero\"", 0, "zero"},
      {"0.00;(0.00);\"zero\"", 0.001, "zero"},
      {"0.00;(0.00);\"zero\"", 2, "2,00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(s(formatFloat(QString::fromUtf8(c.pattern), c.value)), c.expected)
        << c.pattern << " with " << c.value;
}

TEST(Formatting, EditFileName) {
  test::TempDir dir;
  const QString existing = dir.write(QStringLiteral("com espaço.udl"), "x");
  // Unlike the cases below, an existing path is not cut at its blank.
  EXPECT_EQ(editFileName(existing), existing);  // an existing file is taken whole, blanks and all

  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"C:\\Dados\\banco.udl", "C:\\Dados\\banco.udl"},
      {"  \tC:\\Dados\\banco.udl", "C:\\Dados\\banco.udl"},
      {"\"C:\\Arquivos de Programas\\banco.udl\"", "C:\\Arquivos de Programas\\banco.udl"},
      {"C:\\Arquivos de Programas\\banco.udl", "C:\\Arquivos"},
      {"a\"b c\"d e", "ab cd"},
      {"\"sem fim a b", "sem fim a b"},
      {"a\tb", "a"},
      {"\"\" depois", ""},
  };
  // Otherwise the first token delimited by blank or tab is taken after leading whitespace; quotes
  // group blanks and are removed, and an unclosed quote runs to the end.
  for (const auto& c : cases) EXPECT_EQ(s(editFileName(QString::fromUtf8(c.text))), c.expected) << c.text;
}

// Sunday is 1 and Saturday 7; 2020-03-08 was a Sunday.
TEST(Formatting, DayOfWeekStartsOnSunday) {
  EXPECT_EQ(dayOfWeek(QDate(2020, 3, 8)), 1);   // Sunday
  EXPECT_EQ(dayOfWeek(QDate(2020, 3, 9)), 2);   // Monday
  EXPECT_EQ(dayOfWeek(QDate(2020, 3, 10)), 3);  // Tuesday
  EXPECT_EQ(dayOfWeek(QDate(2020, 3, 14)), 7);  // Saturday
}

TEST(Formatting, DefaultErrorTextAddsFullStop) {
  struct Case {
    const char* message;
    const char* expected;
  } cases[] = {
      {"Unable to write to /x", "Unable to write to /x."},
      {"Falhou.", "Falhou."},
      {"Falhou!", "Falhou!"},  // '!' comes before '.'
      {"x-", "x-"},
      {"codigo 5", "codigo 5."},
      {"pasta/", "pasta/."},  // '/' comes after '.'
      {"conexão", "conexão."},
      {"", ""},
  };
  // A full stop is added only when the last character sorts after '.' (0x2E): '/' (0x2F) gets one,
  // '!' (0x21) and '-' (0x2D) do not; empty text stays empty.
  for (const auto& c : cases)
    EXPECT_EQ(s(defaultErrorText(QString::fromUtf8(c.message))), c.expected) << c.message;
}
