// The time as the viewer shows and stamps it: the locale's long time format
// (hours, minutes and seconds) without a time zone.
#pragma once

#include <string>

class QLocale;
class QTime;

// The locale's long time format with its time-zone fields (and the blanks,
// comma or brackets that set them off) taken out: "HH:mm:ss" for
// "HH:mm:ss t", "h:mm:ss AP" for "h:mm:ss AP, t".
std::string LongTimeFormat(const QLocale& locale);
// The time in that format, in the user's locale or the given one.
std::string LongTimeText(const QTime& time);
std::string LongTimeText(const QTime& time, const QLocale& locale);
