// The program's build stamp, kept in a unit of its own.
#include <sstream>
#include <string>

#include "viewer/frame/Unitmain.h"

std::string BuildDateText() {
  // __DATE__ pads a one-digit day with a blank: "Mar  6 2006" -> "Mar 6 2006".
  std::istringstream in(__DATE__);
  std::string month, day, year;
  in >> month >> day >> year;
  return month + " " + day + " " + year;
}

std::string BuildTimeText() {
  return __TIME__;
}

#ifndef QUENFOR_VIEWER_VERSION
#error "the build names the viewer's version"
#endif

std::string BuildVersionText() {
  return QUENFOR_VIEWER_VERSION;
}
