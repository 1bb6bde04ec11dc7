// Numbers as the viewer's log writes them, with the decimal separator of the
// user's locale (LC_NUMERIC).
#pragma once

#include <string>

// Fixed notation with the given number of decimals ("12.00").
std::string FloatToFixedText(double value, int decimals);
// General format with `precision` significant digits: fixed notation while the
// integer digits fit the precision and the value is at least 0.00001, else
// "d.ddE<exponent>"; trailing zeros and a needless separator are dropped
// ("0.1", "6000" with precision 4, "6E3" with precision 3, "1.23E-6").
std::string FloatToGeneralText(double value, int precision);
