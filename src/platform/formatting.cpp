/*
 * Formats dates and numbers for display with the Brazilian separators fixed in the code, and
 * tidies file names and error texts. formatDateTime walks its pattern one run of a repeated letter
 * at a time, each run being one field. formatFloat splits its pattern into positive, negative and
 * zero sections with splitSections and picks one. parseSection then turns that section into
 * placeholder and literal parts, and applySection lays the digits from roundedFixed into them.
 */
#include "platform/formatting.h"

#include <QList>
#include <QLocale>
#include <cmath>

#include "platform/paths.h"

namespace zelt {

namespace {

// The Brazilian locale's separators, whatever the machine's locale is.
constexpr QChar kDateSeparator = u'/';
constexpr QChar kTimeSeparator = u':';
constexpr QChar kDecimalSeparator = u',';
constexpr QChar kThousandSeparator = u'.';

// A run of two or more letters pads to two digits, a single letter does not: day 5 gives "5" for
// "d" and "05" for "dd" or "ddd".
QString number(int value, int run) {
  return run >= 2 ? QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')) : QString::number(value);
}

}  // namespace

// Characters other than letters are copied as they are, except "/" and ":", which become the fixed
// separators. lastLetter survives those characters, so the ":" in "hh:mm" does not break the link
// between the hour and the minutes.
QString formatDateTime(const QString& pattern, const QDateTime& when) {
  const QDate date = when.date();
  const QTime time = when.time();
  QString out;
  QChar lastLetter;  // the last letter read, upper case
  qsizetype i = 0;
  while (i < pattern.size()) {
    const QChar c = pattern[i];
    const QChar up = c.toUpper();
    if (c == QLatin1Char('/')) {
      out += kDateSeparator;
      ++i;
      continue;
    }
    if (c == QLatin1Char(':')) {
      out += kTimeSeparator;
      ++i;
      continue;
    }
    if (!(up >= QLatin1Char('A') && up <= QLatin1Char('Z'))) {
      out += c;
      ++i;
      continue;
    }
    // The run ignores case, so "dD" is a single two-digit day.
    qsizetype run = 1;
    while (i + run < pattern.size() && pattern[i + run].toUpper() == up) ++run;
    // "M" means minutes only when the letter run just before it was "H". In "dd/mm" it is the
    // month, and in "hh:mm" it is the minute.
    const bool minutes = up == QLatin1Char('M') && lastLetter == QLatin1Char('H');
    switch (up.unicode()) {
      case u'D':
        out += number(date.day(), run);
        break;
      case u'M':
        out += minutes ? number(time.minute(), run) : number(date.month(), run);
        break;
      case u'Y':
        // Up to two letters give the year modulo 100 with a zero pad (2024 gives "24", 2005 gives
        // "05"). Longer runs give four digits.
        out += run <= 2 ? QStringLiteral("%1").arg(date.year() % 100, 2, 10, QLatin1Char('0'))
                        : QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0'));
        break;
      case u'H':
        out += number(time.hour(), run);
        break;
      case u'S':
        out += number(time.second(), run);
        break;
      // Letters with no field, such as "T", are copied unchanged with their run.
      default:
        out += pattern.mid(i, run);
        break;
    }
    // Minutes end the hour's reach: "hh:mm:mm" gives the month last.
    lastLetter = minutes ? QChar(u'N') : up;
    i += run;
  }
  return out;
}

namespace {

// One pattern section split into its parts.
struct NumberPattern {
  // Literal parts start with the \x01 mark, so a quoted "0" stays text and isPlaceholder only
  // matches real placeholders.
  QList<QString> intParts;   // before the decimal point: "0", "#" or literal text
  QList<QString> fracParts;  // after it
  bool grouping = false;
  bool hasPoint = false;
};

bool isPlaceholder(const QString& part) { return part == QLatin1String("0") || part == QLatin1String("#"); }

// Quoted text up to the matching quote becomes one literal, and an unclosed quote runs to the end.
// Only the first "." switches to the fraction, and any later ones are dropped. Commas turn on
// grouping only before the point and are dropped after it.
NumberPattern parseSection(const QString& section) {
  NumberPattern p;
  auto* parts = &p.intParts;
  for (qsizetype i = 0; i < section.size(); ++i) {
    const QChar c = section[i];
    if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
      const qsizetype close = section.indexOf(c, i + 1);
      const qsizetype end = close < 0 ? section.size() : close;
      parts->append(QLatin1Char('\x01') + section.mid(i + 1, end - i - 1));  // marked literal
      i = end;
    } else if (c == QLatin1Char('0') || c == QLatin1Char('#')) {
      parts->append(QString(c));
    } else if (c == QLatin1Char('.') && !p.hasPoint) {
      p.hasPoint = true;
      parts = &p.fracParts;
    } else if (c == QLatin1Char(',')) {
      if (!p.hasPoint) p.grouping = true;
    } else if (c != QLatin1Char('.')) {
      parts->append(QLatin1Char('\x01') + QString(c));
    }
  }
  return p;
}

// Splits on ";" outside quotes and keeps the quote marks, because parseSection needs them. "0;(0)"
// gives two sections, and a trailing ";" gives an empty last one.
QList<QString> splitSections(const QString& pattern) {
  QList<QString> sections;
  QString current;
  QChar quote;
  for (const QChar c : pattern) {
    if (!quote.isNull()) {
      if (c == quote) quote = QChar();
    } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
      quote = c;
    } else if (c == QLatin1Char(';')) {
      sections.append(current);
      current.clear();
      continue;
    }
    current += c;
  }
  sections.append(current);
  return sections;
}

QString literal(const QString& part) { return part.mid(1); }

// The magnitude in fixed notation with the given decimals, rounded half away
// from zero on its shortest decimal form (2.5 gives 3, 1.005 gives 1.01), the
// way a person rounds the number they see.
QString roundedFixed(double magnitude, int decimals) {
  // The shortest form keeps 1.005 as "1.005" rather than its binary expansion. Trace of 9.96 with
  // 1 decimal: digits "996", keep 2, digits[2] is "6" so it rounds up. The carry turns "99" into
  // "00", prepends "1" and moves the point, giving "10.0".
  QString text = QString::number(magnitude, 'f', QLocale::FloatingPointShortest);
  qsizetype point = text.indexOf(QLatin1Char('.'));
  if (point < 0) {
    point = text.size();
    text += QLatin1Char('.');
  }
  QString digits = text.left(point) + text.mid(point + 1);  // without the point
  const qsizetype keep = point + decimals;                  // digits that stay
  while (digits.size() < keep + 1) digits += QLatin1Char('0');
  const bool up = digits[keep] >= QLatin1Char('5');
  digits.truncate(keep);
  if (up) {
    qsizetype i = digits.size() - 1;
    for (; i >= 0 && digits[i] == QLatin1Char('9'); --i) digits[i] = QLatin1Char('0');
    if (i >= 0)
      digits[i] = QChar(digits[i].unicode() + 1);
    else {
      digits.prepend(QLatin1Char('1'));
      ++point;
    }
  }
  QString intPart = digits.left(point);
  while (intPart.size() > 1 && intPart.front() == QLatin1Char('0')) intPart.remove(0, 1);
  if (intPart.isEmpty()) intPart = QStringLiteral("0");
  return decimals > 0 ? intPart + QLatin1Char('.') + digits.mid(point) : intPart;
}

QString applySection(const NumberPattern& p, double magnitude, bool negative) {
  // minDecimals is the position of the last "0" among the fraction placeholders. For "0.0#" that
  // gives max 2 and min 1, so 1.25 gives "1,25", 1.5 gives "1,5" and 1 gives "1,0".
  int maxDecimals = 0, minDecimals = 0;
  for (const QString& part : p.fracParts) {
    if (!isPlaceholder(part)) continue;
    ++maxDecimals;
    if (part == QLatin1String("0")) minDecimals = maxDecimals;
  }
  const QString fixed = roundedFixed(magnitude, maxDecimals);
  const qsizetype point = fixed.indexOf(QLatin1Char('.'));
  QString intDigits = point < 0 ? fixed : fixed.left(point);
  QString fracDigits = point < 0 ? QString() : fixed.mid(point + 1);
  while (fracDigits.size() > minDecimals && fracDigits.endsWith(QLatin1Char('0'))) fracDigits.chop(1);
  if (intDigits == QLatin1String("0")) intDigits.clear();  // "#" shows no lone zero
  // A value that rounds to nothing but zeros loses its sign: -0.001 with "0.00" gives "0,00".
  if (intDigits.isEmpty() && fracDigits.count(QLatin1Char('0')) == fracDigits.size()) negative = false;

  // The integer placeholders take the digits from the right; the leftmost takes
  // any digits beyond them; missing digits show as "0" from the first "0" on.
  QList<int> holders;  // indexes of the integer placeholders
  for (int i = 0; i < p.intParts.size(); ++i)
    if (isPlaceholder(p.intParts[i])) holders.append(i);
  int firstZero = -1;
  for (int k = 0; k < holders.size(); ++k)
    if (p.intParts[holders[k]] == QLatin1String("0")) {
      firstZero = k;
      break;
    }
  // Every placeholder from the first "0" onward forces a digit: "#00" pads 5 to "05", and "#.00"
  // shows 0.5 as ",50".
  const int zeroDigits = firstZero < 0 ? 0 : static_cast<int>(holders.size()) - firstZero;
  while (intDigits.size() < zeroDigits) intDigits.prepend(QLatin1Char('0'));

  QString out;
  bool signWritten = false;
  qsizetype next = 0;  // next digit of intDigits to write
  // The sign goes right before the first digit, after any leading literal: "$0" with -5 gives
  // "$-5". A separator follows each digit that still has a multiple of three digits to its right,
  // so 1234567 gives "1.234.567".
  auto writeDigits = [&](qsizetype count) {
    if (count > 0 && negative && !signWritten) {
      out += QLatin1Char('-');
      signWritten = true;
    }
    for (qsizetype n = 0; n < count; ++n, ++next) {
      out += intDigits[next];
      const qsizetype right = intDigits.size() - next - 1;
      if (p.grouping && right > 0 && right % 3 == 0) out += kThousandSeparator;
    }
  };
  for (int i = 0, k = 0; i < p.intParts.size(); ++i) {
    if (!isPlaceholder(p.intParts[i])) {
      out += literal(p.intParts[i]);
      continue;
    }
    // The first placeholder takes every digit beyond the others, and each later one takes at most
    // one. With "#0" and 1234, the first takes "123" and the last takes "4".
    const qsizetype fromRight = holders.size() - 1 - k;  // 0 for the last placeholder
    const qsizetype take =
        k == 0 ? intDigits.size() - fromRight : (intDigits.size() - 1 - fromRight >= 0 ? 1 : 0);
    if (take > 0) writeDigits(take);
    ++k;
  }
  if (holders.isEmpty()) writeDigits(intDigits.size());
  // When no integer digit was written, as for -0.5 with "#.0", the sign goes in front of the whole
  // output.
  if (negative && !signWritten) {
    out.prepend(QLatin1Char('-'));
    signWritten = true;
  }

  qsizetype f = 0;
  bool pointWritten = false;
  for (const QString& part : p.fracParts) {
    if (!isPlaceholder(part)) {
      out += literal(part);
      continue;
    }
    // The decimal separator appears only before the first fraction digit actually written, so
    // "#.##" shows 3 as "3". Fraction literals are still written.
    if (f < fracDigits.size()) {
      if (!pointWritten) out += kDecimalSeparator;
      pointWritten = true;
      out += fracDigits[f++];
    }
  }
  return out;
}

}  // namespace

QString formatFloat(const QString& pattern, double value) {
  if (std::isnan(value)) return QStringLiteral("NAN");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
  if (pattern.isEmpty()) {
    // With no pattern, 15 significant digits are used, and exponent notation is possible.
    QString text = QString::number(value, 'g', 15);
    text.replace(QLatin1Char('.'), kDecimalSeparator);
    return text;
  }
  const QList<QString> sections = splitSections(pattern);
  const double magnitude = std::fabs(value);
  const NumberPattern positive = parseSection(sections[0]);
  // The negative section gets the magnitude and no sign: "0;(0)" shows -5 as "(5)". This section
  // is chosen before the zero section is tested.
  if (value < 0 && sections.size() > 1 && !sections[1].isEmpty())
    return applySection(parseSection(sections[1]), magnitude, false);
  // The decimals come from the positive section even for a negative value. With "0.0;;zero", 0.04
  // rounds to "0.0" and so uses the zero section.
  if (sections.size() > 2 && !sections[2].isEmpty()) {
    // The zero pattern serves every value that the positive one shows as zero.
    int decimals = 0;
    for (const QString& part : positive.fracParts) decimals += isPlaceholder(part) ? 1 : 0;
    if (roundedFixed(magnitude, decimals).remove(QLatin1Char('0')).remove(QLatin1Char('.')).isEmpty())
      return applySection(parseSection(sections[2]), 0.0, false);
  }
  return applySection(positive, magnitude, value < 0);
}

// An existing path is returned whole, even with spaces. Otherwise the first word is taken after
// leading blanks, and quotes are removed but keep their spaces: "\"C:\\My Files\\a.txt\" -x" gives
// C:\My Files\a.txt.
QString editFileName(const QString& text) {
  if (fileExists(text)) return text;
  QString name;
  qsizetype i = 0;
  while (i < text.size() && text[i].unicode() <= u' ') ++i;
  while (i < text.size() && text[i].unicode() > u' ') {
    if (text[i] == QLatin1Char('"')) {
      ++i;
      while (i < text.size() && text[i] != QLatin1Char('"')) name += text[i++];
      if (i < text.size()) ++i;  // the closing mark
    } else {
      name += text[i++];
    }
  }
  return name;
}

// Qt's Monday 1 to Sunday 7 becomes Sunday 1, Monday 2 and so on to Saturday 7.
int dayOfWeek(const QDate& date) { return date.dayOfWeek() % 7 + 1; }

QString defaultErrorText(const QString& message) {
  // A period is added only when the last character's code is above ".": "Falha" becomes "Falha.",
  // while "Falha." and empty text stay as they are.
  if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
  return message;
}

}  // namespace zelt
