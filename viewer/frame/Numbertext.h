// Numbers as the viewer's log writes them, with the decimal separator of the
// user's locale (LC_NUMERIC).
#pragma once

#include <string>

// Fixed notation with the given number of decimals ("12.00").
std::string FloatToFixedText(double value, int decimals);
// Fixed notation with `decimals` decimals of the value rounded to `precision`
// significant digits first ("1234.60" for 1234.567 with precision 5, "12.30"
// for 12.345 with precision 3); the general format when the integer digits
// exceed the precision.
std::string FloatToFixedText(double value, int precision, int decimals);
// General format with `precision` significant digits: fixed notation while the
// integer digits fit the precision and the value is at least 0.00001, else
// "d.ddE<exponent>"; trailing zeros and a needless separator are dropped
// ("0.1", "6000" with precision 4, "6E3" with precision 3, "1.23E-6").
std::string FloatToGeneralText(double value, int precision);
