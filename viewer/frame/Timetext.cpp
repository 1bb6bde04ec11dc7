/*
 * Turns a time into text in a locale's long format after cutting the time zone out of the format
 * string. LongTimeText asks LongTimeFormat for the cleaned format, which WithoutZone produces in
 * one pass over the characters, and lets the locale fill it in.
 */
#include "viewer/frame/Timetext.h"

#include <QLocale>
#include <QString>
#include <QTime>

namespace {

bool IsSpacing(QChar c) {
  return c.isSpace() || c == u',';
}

// Drops time-zone fields ("t", "tt", ...) outside quoted text, with the blanks
// and comma before them and brackets around them.
QString WithoutZone(const QString& format) {
  QString out;
  bool quoted = false;
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format[i];
    if (c == u'\'') {
      // A doubled quote, which stands for a literal one, toggles twice and leaves the state as it
      // was.
      quoted = !quoted;
      out += c;
      continue;
    }
    if (quoted || c != u't') {
      out += c;
      continue;
    }
    while (i + 1 < format.size() && format[i + 1] == u't') ++i;
    // For "HH:mm:ss (t)" the opening bracket is taken back out of the result, the closing one is
    // skipped, and the blank before them is trimmed, leaving "HH:mm:ss".
    const bool open = !out.isEmpty() && (out.back() == u'(' || out.back() == u'[');
    if (open) out.chop(1);
    if (open && i + 1 < format.size() && (format[i + 1] == u')' || format[i + 1] == u']')) ++i;
    while (!out.isEmpty() && IsSpacing(out.back())) out.chop(1);
  }
  // A zone at the front, as in "t HH:mm:ss", leaves its blank behind, which is cut here.
  qsizetype first = 0;
  while (first < out.size() && IsSpacing(out[first])) ++first;
  qsizetype last = out.size();
  while (last > first && IsSpacing(out[last - 1])) --last;
  return out.mid(first, last - first);
}

}  // namespace

std::string LongTimeFormat(const QLocale& locale) {
  return WithoutZone(locale.timeFormat(QLocale::LongFormat)).toStdString();
}

std::string LongTimeText(const QTime& time) {
  return LongTimeText(time, QLocale::system());
}

std::string LongTimeText(const QTime& time, const QLocale& locale) {
  return locale.toString(time, QString::fromStdString(LongTimeFormat(locale))).toStdString();
}
