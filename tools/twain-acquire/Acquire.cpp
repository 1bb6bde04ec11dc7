/*
 * Drives one TWAIN acquisition from the command line to a saved BMP file. ParseArguments turns the
 * words into an Options value, WantGui answers whether a Qt application is wanted, and Run loads a
 * source, negotiates with it, enables it and waits. A transfer-ready message leads through
 * transfer to one of three transfer functions, whose exit code Run returns unless closing fails.
 * The helpers share one Application object that holds the session, so calls must keep TWAIN's
 * order: open, set capabilities, enable, transfer, disable, close. Progress and errors go to the
 * stream the caller passes in.
 */
#include "tools/twain-acquire/Acquire.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/twain/SourceManager.h"
#include "platform/twain/TwainApp.h"
#include "platform/win/Paths.h"
#include "tools/twain-acquire/DibFile.h"

namespace twain_acquire {

namespace {

using platform::twain::Application;
using platform::twain::CapContainer;

// One row of the tables below, which are read in both directions: lookUp goes from a command-line
// word to its number, nameOf from a number back to the word.
struct Named {
  const char* name;
  int value;
};
constexpr Named kUnits[] = {{"inches", TWUN_INCHES}, {"centimeters", TWUN_CENTIMETERS},
                            {"picas", TWUN_PICAS},   {"points", TWUN_POINTS},
                            {"twips", TWUN_TWIPS},   {"pixels", TWUN_PIXELS}};
constexpr Named kPixelTypes[] = {
    {"bw", TWPT_BW}, {"gray", TWPT_GRAY}, {"rgb", TWPT_RGB}, {"palette", TWPT_PALETTE}};
// These rows hold the program's own Transfer values, not TWSX_ codes; mechanismOf translates them
// before the source sees them.
constexpr Named kTransfers[] = {{"native", int(Transfer::Native)},
                                {"memory", int(Transfer::Memory)},
                                {"file", int(Transfer::File)}};

// The comparison is exact, so "RGB" does not match "rgb". Without a match *value keeps what it
// held, and the caller words the error.
template <std::size_t N>
bool lookUp(const Named (&table)[N], const std::string& name, int* value) {
  for (const auto& n : table)
    if (name == n.name) {
      *value = n.value;
      return true;
    }
  return false;
}

// The number may come from the source and be outside the table, so a miss still gives printable
// text: 9 among the units becomes "unknown (9)".
template <std::size_t N>
std::string nameOf(const Named (&table)[N], int value) {
  for (const auto& n : table)
    if (n.value == value) return n.name;
  return "unknown (" + std::to_string(value) + ")";
}

// A field may fill its array without a closing zero byte, so the search for the end stops at the
// size of a TW_STR32. Pass only fields at least that long.
std::string text(const char* field) {
  return std::string(field, strnlen(field, sizeof(TW_STR32)));
}

// Keeps six significant digits and drops trailing zeros: 300.0 prints as "300", 118.11 as
// "118.11".
std::string number(double v) {
  std::ostringstream s;
  s << std::setprecision(6) << v;
  return s.str();
}

// Native shares the default branch, so a Transfer value added later is requested as native until
// it gets a case of its own.
int mechanismOf(Transfer t) {
  switch (t) {
    case Transfer::Memory:
      return TWSX_MEMORY;
    case Transfer::File:
      return TWSX_FILE;
    default:
      return TWSX_NATIVE;
  }
}

// Takes the code read back from the source, which may be one this program cannot request; such a
// code prints as "other" instead of failing.
std::string mechanismName(int mech) {
  switch (mech) {
    case TWSX_NATIVE:
      return "native";
    case TWSX_MEMORY:
      return "memory";
    case TWSX_FILE:
      return "file";
    default:
      return "other";
  }
}

// SET of one capability as a one value; reports an adjusted value.
bool setOne(Application& app, std::ostream& out, TW_UINT16 cap, const char* name,
            const CapContainer& value) {
  const TW_UINT16 rc = app.setCapability(cap, value);
  if (rc == TWRC_SUCCESS) return true;
  // The source took the request but chose another value. That is no failure here, because Run
  // reads each capability back afterwards and reports what is in force.
  if (rc == TWRC_CHECKSTATUS) {
    out << name << ": the source adjusted the value\n";
    return true;
  }
  // Ask for the condition code before any other call to the source, since it describes the latest
  // operation.
  out << "Cannot set " << name << " (condition code " << app.sourceCondition() << ")\n";
  return false;
}

// Asks for the value in force rather than the list of possible ones, and returns it as a double
// whatever its TWAIN type, so Run casts codes back to int. On failure *value is left alone.
bool current(Application& app, std::ostream& out, TW_UINT16 cap, const char* name, double* value) {
  CapContainer answer;
  if (app.getCapability(cap, MSG_GETCURRENT, &answer) != TWRC_SUCCESS) {
    out << "Cannot read " << name << " (condition code " << app.sourceCondition() << ")\n";
    return false;
  }
  *value = answer.number();
  return true;
}

// Whole is signed while Frac only adds to it: -1.5 is Whole -2 with Frac 32768, giving -2 + 0.5.
double fix32(TW_FIX32 f) {
  return f.Whole + f.Frac / 65536.0;
}

// Pixels per metre of a resolution in the negotiated units (0 when unknown).
std::int32_t pelsPerMeter(double resolution, int units) {
  // Units without a fixed length here leave v at 0. For 300 dots per inch, 300 / 0.0254 is
  // 11811.02, which rounds to 11811; 118.11 per centimetre gives the same number.
  double v = 0;
  if (units == TWUN_INCHES) v = resolution / 0.0254;
  if (units == TWUN_CENTIMETERS) v = resolution * 100;
  // The range is tested before rounding, so the result fits the signed 32-bit header field it is
  // meant for.
  return std::isfinite(v) && v > 0 && v < 2e9 ? std::int32_t(std::lround(v)) : 0;
}

// Why a wait ended. QuitRequested can arise only when a Qt application exists.
enum class Wait { Notified, TimedOut, QuitRequested };

// Waits up to `timeout` for a notification of the source, running the Qt
// event loop when there is one and sending MSG_PROCESSEVENT every 20 ms. A
// quit request of the application (the source's "Exit" posts one) ends the
// wait as it ends an application's message loop.
Wait waitForNotification(Application& app, TW_UINT16* message, std::chrono::milliseconds timeout) {
  // The steady clock keeps the deadline right when the system time is changed during the wait.
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    TW_UINT16 fromEvent = MSG_NULL;
    // A notification can arrive in two ways: as the answer to MSG_PROCESSEVENT, or stored until
    // takeNotification fetches it. Both are tried before the deadline is tested, so even a timeout
    // of 0 looks once.
    if (app.sourceOpen()) app.processEvent(nullptr, &fromEvent);
    if (fromEvent != MSG_NULL) {
      *message = fromEvent;
      return Wait::Notified;
    }
    if (app.takeNotification(message)) return Wait::Notified;
    if (std::chrono::steady_clock::now() >= end) return Wait::TimedOut;
    // An event loop needs an application object; without one the thread just sleeps for the same
    // 20 ms.
    if (QCoreApplication::instance()) {
      // Only the tick ends this loop; anything else is the application's exit,
      // which ends every running loop and each later one at once.
      QEventLoop loop;
      bool ticked = false;
      // The loop is also the timer's context object, so the callback cannot run once this turn's
      // loop and flag are gone.
      QTimer::singleShot(20, &loop, [&] {
        ticked = true;
        loop.quit();
      });
      loop.exec();
      // exec returns in the same way for the tick and for an application exit; only the flag tells
      // them apart.
      if (!ticked) return Wait::QuitRequested;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// The source allocates the memory block, and this function has to free it once the call returns.
int nativeTransfer(Application& app, const Options& options, std::ostream& out) {
  TW_HANDLE handle = nullptr;
  // Success is TWRC_XFERDONE here, not TWRC_SUCCESS; every other code, a cancel included, counts
  // as a failed transfer.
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
  // Reached from both branches, so a block is released even if the transfer failed or the file
  // could not be written. WriteDibAsBmp has unlocked it by then.
  if (handle) GlobalFree(handle);
  return result;
}

// Fetches the image in strips through one reused buffer and gathers them in a MemoryImage, which
// is written only after the last strip. Any failure on the way returns before a file is made.
int memoryTransfer(Application& app, const Options& options, const TW_IMAGEINFO& info,
                   std::ostream& out) {
  TW_SETUPMEMXFER setup{};
  if (app.toSource(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS) {
    out << "The source gave no buffer sizes (condition code " << app.sourceCondition() << ")\n";
    return kTransferFailed;
  }
  // The user's size wins, then the source's preferred one, then its maximum. With no --buffer and
  // a preferred size of 65536, the buffer has 65536 bytes.
  std::uint32_t size = options.bufferSize ? options.bufferSize : setup.Preferred;
  if (size == 0) size = setup.MaxBufSize;
  out << "Memory buffers: minimum " << setup.MinBufSize << ", maximum " << setup.MaxBufSize
      << ", preferred " << setup.Preferred << "; using " << size << " bytes\n";
  std::vector<std::uint8_t> buffer(size);
  MemoryImage image;
  image.width = info.ImageWidth;
  image.height = info.ImageLength;
  image.bitsPerPixel = info.BitsPerPixel;
  image.xPelsPerMeter = pelsPerMeter(fix32(info.XResolution), options.units);
  image.yPelsPerMeter = pelsPerMeter(fix32(info.YResolution), options.units);
  int strips = 0;
  for (;;) {
    // Filled afresh on every turn, because the source writes its answers into the same structure.
    TW_IMAGEMEMXFER x{};
    // Tells the source that the memory is a plain pointer belonging to the program, so the source
    // must not free it.
    x.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
    x.Memory.Length = size;
    x.Memory.TheMem = buffer.data();
    const TW_UINT16 rc = app.toSource(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
    // Both codes deliver data: TWRC_XFERDONE marks the last strip, so its bytes are stored below
    // before the loop ends.
    if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) {
      out << "The transfer failed (condition code " << app.sourceCondition()
          << "); no image saved.\n";
      return kTransferFailed;
    }
    if (x.BytesWritten) {
      // The first strip with data fixes the row length; AddStrip refuses a later strip that
      // differs.
      if (image.bytesPerRow == 0) image.bytesPerRow = x.BytesPerRow;
      // The byte count claimed by the source is capped at the buffer size. With a 65536-byte
      // buffer, a claim of 70000 counts as 65536, and AddStrip refuses the strip if its rows need
      // more.
      if (!AddStrip(&image, x.YOffset, x.Rows, x.BytesPerRow, buffer.data(),
                    std::min<std::uint64_t>(x.BytesWritten, buffer.size()))) {
        out << "The source sent a strip outside the image; no image saved.\n";
        return kTransferFailed;
      }
      ++strips;
    }
    if (rc == TWRC_XFERDONE) break;
    // Every strip holds at least one row: more calls than rows means a fault.
    if (strips > image.height || x.BytesWritten == 0) {
      out << "The transfer does not advance; no image saved.\n";
      return kTransferFailed;
    }
  }
  out << "Received " << strips << " strip" << (strips == 1 ? "" : "s") << "\n";
  // Only depths up to 8 bits use a colour table. The loop stops at 256, the length of the Colors
  // array, whatever NumColors says.
  if (image.bitsPerPixel <= 8) {
    TW_PALETTE8 palette{};
    if (app.toSource(DG_IMAGE, DAT_PALETTE8, MSG_GET, &palette) == TWRC_SUCCESS)
      for (int i = 0; i < palette.NumColors && i < 256; ++i)
        image.palette.push_back(
            {palette.Colors[i].Channel1, palette.Colors[i].Channel2, palette.Colors[i].Channel3});
  }
  std::string error;
  if (!WriteMemoryImageAsBmp(image, options.output, &error)) {
    out << "The image was not saved: " << error << "\n";
    return kTransferFailed;
  }
  out << "Saved " << options.output << "\n";
  return kImageSaved;
}

// The source writes the file itself, so the name must be agreed before the transfer starts and the
// result is checked on disk afterwards.
int fileTransfer(Application& app, const Options& options, std::ostream& out) {
  // An absolute name leaves nothing to depend on the source's idea of the current folder.
  const std::string name = std::filesystem::absolute(options.output).string();
  TW_SETUPFILEXFER setup{};
  // One byte is kept for the closing zero, which the zeroed structure already holds: 255 bytes
  // fit, 256 are refused.
  if (name.size() > sizeof(setup.FileName) - 1) {
    out << "The output name is longer than a TWAIN file name (255 characters).\n";
    return kTransferFailed;
  }
  std::memcpy(setup.FileName, name.data(), name.size());
  // The format is BMP whatever the extension of the name, and InspectBmpFile accepts nothing else
  // later.
  setup.Format = TWFF_BMP;
  if (app.toSource(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup) != TWRC_SUCCESS) {
    out << "The source refused the file " << name << " (condition code " << app.sourceCondition()
        << ")\n";
    return kTransferFailed;
  }
  // This operation carries no data of its own; the name and format were set by the call before.
  if (app.toSource(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr) != TWRC_XFERDONE) {
    out << "The transfer failed (condition code " << app.sourceCondition()
        << "); no image saved.\n";
    return kTransferFailed;
  }
  // The source wrote the file: only a whole bitmap there counts as an image.
  std::string why;
  if (!InspectBmpFile(name, nullptr, &why)) {
    out << "The source wrote no bitmap to " << name << ": " << why << "\n";
    return kTransferFailed;
  }
  out << "Saved " << options.output << "\n";
  return kImageSaved;
}

// Runs the chosen transfer for one image, then ends it with the source. Call it only after
// MSG_XFERREADY.
int transfer(Application& app, const Options& options, std::ostream& out) {
  TW_IMAGEINFO info{};
  // Native and file transfers can go on without this description. The memory transfer cannot,
  // because width, height and depth come from nowhere else.
  const bool haveInfo = app.toSource(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) == TWRC_SUCCESS;
  if (haveInfo)
    out << "Image: " << info.ImageWidth << " x " << info.ImageLength << ", " << info.BitsPerPixel
        << " bits per pixel\n";
  int result = kTransferFailed;
  switch (options.transfer) {
    case Transfer::Native:
      result = nativeTransfer(app, options, out);
      break;
    case Transfer::Memory:
      if (!haveInfo)
        out << "The source describes no image (condition code " << app.sourceCondition()
            << "); no image saved.\n";
      else
        result = memoryTransfer(app, options, info, out);
      break;
    case Transfer::File:
      result = fileTransfer(app, options, out);
      break;
  }
  TW_PENDINGXFERS pending{};
  // Sent after success and failure alike, because the source has to be told that this transfer is
  // over before Run disables it.
  app.toSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
  return result;
}

}  // namespace

std::string Usage() {
  return "Usage: twain-acquire [--transfer native|memory|file] [--source FILE.ds]\n"
         "                     [--timeout SECONDS] [--buffer BYTES] [--show-ui] [--gui|--no-gui]\n"
         "                     [--units inches|centimeters|picas|points|twips|pixels]\n"
         "                     [--resolution DOTS] [--pixeltype bw|gray|rgb|palette]\n"
         "                     [--out] [OUTPUT.bmp]\n";
}

std::string InstalledSourcesFolder() {
  return platform::win::windowsFolder() + "/twain_32";
}

// An explicit choice wins over the environment. Run does not call this: it only looks whether a Qt
// application exists, so the answer must be used before Run.
bool WantGui(const Options& options) {
  if (options.gui != Gui::Auto) return options.gui == Gui::On;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && std::string(platform) == "offscreen") return false;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display.
  return (x11 && *x11) || (wayland && *wayland);
}

// Walks the words once from left to right. A repeated option simply replaces the earlier value,
// except the output name, which may be given once.
bool ParseArguments(int argc, char** argv, Options* options, std::string* error) {
  // Options are collected here and copied out at the very end, so *options is unchanged when
  // parsing fails.
  Options o;
  bool haveOutput = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next word whatever it looks like and moves i past it: "--source --gui" makes
    // "--gui" the source.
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
      // Empty text needs its own test, since strtod would stop at its end and look successful. The
      // negated comparison refuses NaN as well as negative numbers, and isfinite refuses infinity.
      if (v.empty() || *end != '\0' || !(*out >= 0) || !std::isfinite(*out)) {
        *error = "bad number after " + arg + ": " + v;
        return false;
      }
      return true;
    };
    auto setOutput = [&](const std::string& v) {
      // A separate flag is needed because output starts with a default name and so is never empty.
      if (haveOutput) {
        *error = "more than one output file: " + v;
        return false;
      }
      if (v.empty()) {
        *error = "empty output file name";
        return false;
      }
      o.output = v;
      haveOutput = true;
      return true;
    };
    std::string v;
    int named = 0;
    if (arg == "--source") {
      if (!value(&o.source)) return false;
    } else if (arg == "--out") {
      if (!value(&v) || !setOutput(v)) return false;
    } else if (arg == "--timeout") {
      if (!value(&v) || !real(v, &o.timeoutSeconds)) return false;
    } else if (arg == "--resolution") {
      if (!value(&v) || !real(v, &o.resolution)) return false;
    } else if (arg == "--buffer") {
      double bytes = 0;
      if (!value(&v) || !real(v, &bytes)) return false;
      // The size is parsed as a real number, so "1e6" is accepted as 1000000, while 0, 4096.5 and
      // anything above 32 bits are refused before the cast.
      if (bytes < 1 || bytes > 0xFFFFFFFF || bytes != std::floor(bytes)) {
        *error = "bad buffer size: " + v;
        return false;
      }
      o.bufferSize = std::uint32_t(bytes);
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
    } else if (arg == "--transfer") {
      if (!value(&v)) return false;
      if (!lookUp(kTransfers, v, &named)) {
        *error = "unknown transfer: " + v;
        return false;
      }
      o.transfer = Transfer(named);
    } else if (arg == "--show-ui") {
      o.showUI = true;
    } else if (arg == "--gui") {
      o.gui = Gui::On;
    } else if (arg == "--no-gui") {
      o.gui = Gui::Off;
    } else if (!arg.empty() && arg[0] == '-') {
      *error = "unknown argument: " + arg;
      return false;
    } else if (!setOutput(arg)) {
      return false;
    }
  }
  *options = o;
  return true;
}

// Blocks until the acquisition has ended. Setup failures return kSourceError at once; after
// enabling, each way out of the waiting loop goes through the closing steps at the end.
int Run(const Options& options, std::ostream& out) {
  auto& manager = platform::twain::SourceManager::instance();
  // The manager is one shared instance, so sources registered earlier are dropped before this
  // run's choice is added.
  manager.forgetSources();
  std::string error;
  if (!options.source.empty()) {
    if (!manager.addSource(options.source, &error)) {
      out << "Cannot load the data source: " << error << "\n";
      return kSourceError;
    }
  } else {
    const std::string folder = InstalledSourcesFolder();
    if (std::filesystem::is_directory(folder)) {
      std::vector<std::string> skipped;
      const std::size_t added = manager.addSourcesIn(folder, &skipped);
      for (const auto& why : skipped) out << "Skipped a data source: " << why << "\n";
      // An existing folder without a usable source ends the run; the source beside the program is
      // tried only when the folder does not exist.
      if (added == 0) {
        out << "No data source is installed in " << folder << "\n";
        return kSourceError;
      }
    } else {
      const std::string beside = platform::win::executableFolder() + "/QuenforTwainDS.ds";
      if (!manager.addSource(beside, &error)) {
        out << "Cannot load the data source: " << error << "\n";
        return kSourceError;
      }
    }
  }
  Application app("twain-acquire");
  if (app.openManager() != TWRC_SUCCESS) {
    out << "Cannot open the source manager\n";
    return kSourceError;
  }
  if (app.openSource() != TWRC_SUCCESS) {
    // The source is not open yet, so the condition code comes from the manager.
    out << "Cannot open the data source (condition code " << app.managerCondition() << ")";
    if (const std::string why = manager.failureReason(app.identity().Id); !why.empty())
      out << ": " << why;
    out << "\n";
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
  // The units go first because the resolutions are understood in them. The chain stops at the
  // first failure, and everything is set before anything is read back, so the values read are the
  // final ones.
  if (!setOne(app, out, ICAP_UNITS, "units", CapContainer::OneValue(TWTY_UINT16, options.units)) ||
      !setOne(app, out, ICAP_XRESOLUTION, "X resolution",
              CapContainer::OneValue(TWTY_FIX32, options.resolution)) ||
      !setOne(app, out, ICAP_YRESOLUTION, "Y resolution",
              CapContainer::OneValue(TWTY_FIX32, options.resolution)) ||
      !setOne(app, out, ICAP_PIXELTYPE, "pixel type",
              CapContainer::OneValue(TWTY_UINT16, options.pixelType)) ||
      !setOne(app, out, ICAP_XFERMECH, "transfer mechanism",
              CapContainer::OneValue(TWTY_UINT16, mechanismOf(options.transfer))) ||
      !current(app, out, ICAP_UNITS, "units", &units) ||
      !current(app, out, ICAP_XRESOLUTION, "X resolution", &xres) ||
      !current(app, out, ICAP_YRESOLUTION, "Y resolution", &yres) ||
      !current(app, out, ICAP_PIXELTYPE, "pixel type", &pixelType) ||
      !current(app, out, ICAP_XFERMECH, "transfer mechanism", &mech))
    return kSourceError;
  out << "Units: " << nameOf(kUnits, int(units)) << "\n"
      << "Resolution: " << number(xres) << " x " << number(yres) << "\n"
      << "Pixel type: " << nameOf(kPixelTypes, int(pixelType)) << "\n"
      << "Transfer: " << mechanismName(int(mech)) << "\n";
  // Other adjusted values are acceptable, but a different mechanism is not: the transfer function
  // follows the option. A file request that reads back as native stops here, before enabling.
  if (int(mech) != mechanismOf(options.transfer)) {
    out << "The source does not offer the " << nameOf(kTransfers, int(options.transfer))
        << " transfer\n";
    return kSourceError;
  }

  if (app.enable(options.showUI) != TWRC_SUCCESS) {
    out << "Cannot enable the data source (condition code " << app.sourceCondition() << ")\n";
    return kSourceError;
  }
  out << "Enabled " << (options.showUI ? "with" : "without") << " user interface; waiting up to "
      << number(options.timeoutSeconds) << " s for an image\n"
      << std::flush;
  // Whole milliseconds are kept, so 2.5 seconds becomes 2500.
  const auto timeout = std::chrono::milliseconds(std::int64_t(options.timeoutSeconds * 1000));
  TW_UINT16 msg = MSG_NULL;
  // Stays in place for a timeout, a quit or a close request; only a started transfer replaces it.
  int result = kNoImage;
  for (;;) {
    // Each pass gets the full timeout again, so a message that is neither of the two handled below
    // restarts the wait.
    const Wait waited = waitForNotification(app, &msg, timeout);
    if (waited == Wait::TimedOut) {
      out << "No image came: the source sent no transfer-ready notification within "
          << number(options.timeoutSeconds) << " s.\n";
      break;
    }
    if (waited == Wait::QuitRequested) {
      out << "The application was asked to quit; no image came.\n";
      break;
    }
    // One image is taken, then the loop ends whatever the transfer's result.
    if (msg == MSG_XFERREADY) {
      result = transfer(app, options, out);
      break;
    }
    if (msg == MSG_CLOSEDSREQ) {
      // A source that met a failure on its own says why, and leaves its code.
      const TW_UINT16 condition = app.sourceCondition();
      out << "The source asked to be closed; no image came";
      if (condition == TWCC_OPERATIONERROR)
        out << " (condition code " << condition << ": the source reported why)";
      else if (condition != TWCC_SUCCESS)
        out << " (condition code " << condition << ")";
      out << ".\n";
      break;
    }
  }
  app.disable();
  // Closing undoes opening in reverse: the source first, then the manager, which is not closed if
  // the source refuses.
  const bool closed = app.closeSource() == TWRC_SUCCESS && app.closeManager() == TWRC_SUCCESS;
  out << (closed ? "Closed the data source\n" : "The data source did not close cleanly\n");
  // A failed close overrides the result, even when an image has been saved.
  if (!closed) result = kSourceError;
  return result;
}

}  // namespace twain_acquire
