#include "tools/twain-acquire/Acquire.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "platform/twain/SourceManager.h"
#include "platform/twain/TwainApp.h"
#include "platform/win/Paths.h"
#include "tools/twain-acquire/DibFile.h"

namespace twain_acquire {

namespace {

using platform::twain::Application;
using platform::twain::CapContainer;

struct Named {
  const char* name;
  int value;
};
constexpr Named kUnits[] = {{"inches", TWUN_INCHES}, {"centimeters", TWUN_CENTIMETERS},
                            {"picas", TWUN_PICAS},   {"points", TWUN_POINTS},
                            {"twips", TWUN_TWIPS},   {"pixels", TWUN_PIXELS}};
constexpr Named kPixelTypes[] = {
    {"bw", TWPT_BW}, {"gray", TWPT_GRAY}, {"rgb", TWPT_RGB}, {"palette", TWPT_PALETTE}};

template <std::size_t N>
bool lookUp(const Named (&table)[N], const std::string& name, int* value) {
  for (const auto& n : table)
    if (name == n.name) {
      *value = n.value;
      return true;
    }
  return false;
}

template <std::size_t N>
std::string nameOf(const Named (&table)[N], int value) {
  for (const auto& n : table)
    if (n.value == value) return n.name;
  return "unknown (" + std::to_string(value) + ")";
}

std::string text(const char* field) {
  return std::string(field, strnlen(field, sizeof(TW_STR32)));
}

std::string number(double v) {
  std::ostringstream s;
  s << std::setprecision(6) << v;
  return s.str();
}

// SET of one capability as a one value; reports an adjusted value.
bool setOne(Application& app, std::ostream& out, TW_UINT16 cap, const char* name,
            const CapContainer& value) {
  const TW_UINT16 rc = app.setCapability(cap, value);
  if (rc == TWRC_SUCCESS) return true;
  if (rc == TWRC_CHECKSTATUS) {
    out << name << ": the source adjusted the value\n";
    return true;
  }
  out << "Cannot set " << name << " (condition code " << app.sourceCondition() << ")\n";
  return false;
}

bool current(Application& app, std::ostream& out, TW_UINT16 cap, const char* name, double* value) {
  CapContainer answer;
  if (app.getCapability(cap, MSG_GETCURRENT, &answer) != TWRC_SUCCESS) {
    out << "Cannot read " << name << " (condition code " << app.sourceCondition() << ")\n";
    return false;
  }
  *value = answer.number();
  return true;
}

int transfer(Application& app, const Options& options, std::ostream& out) {
  TW_IMAGEINFO info{};
  if (app.toSource(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) == TWRC_SUCCESS)
    out << "Image: " << info.ImageWidth << " x " << info.ImageLength << ", " << info.BitsPerPixel
        << " bits per pixel\n";
  TW_HANDLE handle = nullptr;
  const TW_UINT16 rc = app.toSource(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
  int result = kTransferFailed;
  if (rc != TWRC_XFERDONE) {
    out << "The transfer failed (condition code " << app.sourceCondition()
        << "); no image saved.\n";
  } else {
    std::string error;
    if (WriteDibAsBmp(handle, options.output, &error)) {
      out << "Saved " << options.output << "\n";
      result = kImageSaved;
    } else {
      out << "The image was not saved: " << error << "\n";
    }
  }
  if (handle) GlobalFree(handle);
  TW_PENDINGXFERS pending{};
  app.toSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
  return result;
}

}  // namespace

std::string Usage() {
  return "Usage: twain-acquire [--source FILE.ds] [--out FILE.bmp] [--timeout SECONDS]\n"
         "                     [--units inches|centimeters|picas|points|twips|pixels]\n"
         "                     [--resolution DOTS] [--pixeltype bw|gray|rgb|palette] [--show-ui]\n";
}

bool ParseArguments(int argc, char** argv, Options* options, std::string* error) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* v) {
      if (i + 1 >= argc) {
        *error = "missing value after " + arg;
        return false;
      }
      *v = argv[++i];
      return true;
    };
    auto real = [&](const std::string& v, double* out) {
      char* end = nullptr;
      *out = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || !(*out >= 0)) {
        *error = "bad number after " + arg + ": " + v;
        return false;
      }
      return true;
    };
    std::string v;
    if (arg == "--source") {
      if (!value(&o.source)) return false;
    } else if (arg == "--out") {
      if (!value(&o.output)) return false;
    } else if (arg == "--timeout") {
      if (!value(&v) || !real(v, &o.timeoutSeconds)) return false;
    } else if (arg == "--resolution") {
      if (!value(&v) || !real(v, &o.resolution)) return false;
    } else if (arg == "--units") {
      if (!value(&v)) return false;
      if (!lookUp(kUnits, v, &o.units)) {
        *error = "unknown units: " + v;
        return false;
      }
    } else if (arg == "--pixeltype") {
      if (!value(&v)) return false;
      if (!lookUp(kPixelTypes, v, &o.pixelType)) {
        *error = "unknown pixel type: " + v;
        return false;
      }
    } else if (arg == "--show-ui") {
      o.showUI = true;
    } else {
      *error = "unknown argument: " + arg;
      return false;
    }
  }
  if (o.source.empty()) {
    const std::string folder = platform::win::executableFolder();
    if (!folder.empty()) o.source = folder + "/QuenforTwainDS.ds";
  }
  *options = o;
  return true;
}

int Run(const Options& options, std::ostream& out) {
  auto& manager = platform::twain::SourceManager::instance();
  std::string error;
  if (!manager.addSource(options.source, &error)) {
    out << "Cannot load the data source: " << error << "\n";
    return kSourceError;
  }
  Application app("twain-acquire");
  if (app.openManager() != TWRC_SUCCESS) {
    out << "Cannot open the source manager\n";
    return kSourceError;
  }
  if (app.openSource() != TWRC_SUCCESS) {
    out << "Cannot open the data source (condition code " << app.managerCondition() << ")\n";
    return kSourceError;
  }
  TW_IDENTITY id{};
  if (app.toSource(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id) != TWRC_SUCCESS) {
    out << "The data source gives no identity\n";
    return kSourceError;
  }
  out << "Manufacturer: " << text(id.Manufacturer) << "\n"
      << "Product family: " << text(id.ProductFamily) << "\n"
      << "Product name: " << text(id.ProductName) << "\n"
      << "Version: " << id.Version.MajorNum << "." << id.Version.MinorNum << " ("
      << text(id.Version.Info) << ")\n"
      << "Protocol: " << id.ProtocolMajor << "." << id.ProtocolMinor << "\n";

  double units = 0, xres = 0, yres = 0, pixelType = 0, mech = 0;
  if (!setOne(app, out, ICAP_UNITS, "units", CapContainer::OneValue(TWTY_UINT16, options.units)) ||
      !setOne(app, out, ICAP_XRESOLUTION, "X resolution",
              CapContainer::OneValue(TWTY_FIX32, options.resolution)) ||
      !setOne(app, out, ICAP_YRESOLUTION, "Y resolution",
              CapContainer::OneValue(TWTY_FIX32, options.resolution)) ||
      !setOne(app, out, ICAP_PIXELTYPE, "pixel type",
              CapContainer::OneValue(TWTY_UINT16, options.pixelType)) ||
      !setOne(app, out, ICAP_XFERMECH, "transfer mechanism",
              CapContainer::OneValue(TWTY_UINT16, TWSX_NATIVE)) ||
      !current(app, out, ICAP_UNITS, "units", &units) ||
      !current(app, out, ICAP_XRESOLUTION, "X resolution", &xres) ||
      !current(app, out, ICAP_YRESOLUTION, "Y resolution", &yres) ||
      !current(app, out, ICAP_PIXELTYPE, "pixel type", &pixelType) ||
      !current(app, out, ICAP_XFERMECH, "transfer mechanism", &mech))
    return kSourceError;
  out << "Units: " << nameOf(kUnits, int(units)) << "\n"
      << "Resolution: " << number(xres) << " x " << number(yres) << "\n"
      << "Pixel type: " << nameOf(kPixelTypes, int(pixelType)) << "\n"
      << "Transfer: " << (int(mech) == TWSX_NATIVE ? "native" : "other") << "\n";

  if (app.enable(options.showUI) != TWRC_SUCCESS) {
    out << "Cannot enable the data source (condition code " << app.sourceCondition() << ")\n";
    return kSourceError;
  }
  out << "Enabled " << (options.showUI ? "with" : "without") << " user interface; waiting up to "
      << number(options.timeoutSeconds) << " s for an image\n";
  const auto timeout = std::chrono::milliseconds(std::int64_t(options.timeoutSeconds * 1000));
  TW_UINT16 msg = MSG_NULL;
  int result = kNoImage;
  for (;;) {
    if (!app.waitForNotification(&msg, timeout)) {
      out << "No image came: the source sent no transfer-ready notification within "
          << number(options.timeoutSeconds) << " s.\n";
      break;
    }
    if (msg == MSG_XFERREADY) {
      result = transfer(app, options, out);
      break;
    }
    if (msg == MSG_CLOSEDSREQ) {
      out << "The source asked to be closed; no image came.\n";
      break;
    }
  }
  app.disable();
  const bool closed = app.closeSource() == TWRC_SUCCESS && app.closeManager() == TWRC_SUCCESS;
  out << (closed ? "Closed the data source\n" : "The data source did not close cleanly\n");
  if (!closed) result = kSourceError;
  return result;
}

}  // namespace twain_acquire
