#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

namespace zelt {

// Turns a date and time into text by a pattern such as "hhmm", "ddmmyyyy" or
// "dd/mm/yyyy hh:mm:ss". Letters count without regard to case:
//   d, dd     day (without / with a leading zero)
//   m, mm     month; minutes when they follow an hour token with no other
//             letter between ("hh:mm")
//   yy, yyyy  two-digit / four-digit year (a run of one or two y gives two
//             digits, a longer run four)
//   h, hh     hour 0..23
//   s, ss     seconds
//   /  :      the Brazilian date and time separators ("/" and ":")
// A run of d, m, h or s longer than two gives the two-digit form. Every other
// character is copied.
QString formatDateTime(const QString& pattern, const QDateTime& when);

// Formats a number by a pattern with the Brazilian separators (decimal ",",
// thousands "."): ",0.00" gives "1.024,00"; "0.00%" gives "12,50%" for 12.5
// (the "%" is copied, no scaling). Special in a pattern: "0" (a digit, zero
// when missing), "#" (a digit when there is one), the first "." (the decimal
// point), "," before it (thousands grouping), text in single or double quotes
// (copied), and ";" (separate patterns for positive;negative;zero). Every
// other character is copied. Exponent notation is not supported: "E+00" is
// copied as text.
QString formatFloat(const QString& pattern, double value);

// The file name of a file-name edit: the text itself when it names an existing
// file; otherwise the first argument of the text read like a command line
// (leading blanks skipped, ends at the first blank or control character, a
// part in double quotes belongs to it with the quotes removed). Blank text
// gives an empty name.
QString editFileName(const QString& text);

// 1 = Sunday .. 7 = Saturday.
int dayOfWeek(const QDate& date);

// The text of the default error box: the message, with a full stop appended
// when its last character comes after "." in character-code order.
QString defaultErrorText(const QString& message);

}  // namespace zelt
