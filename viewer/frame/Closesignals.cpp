/*
 * Carries a close signal from the asynchronous handler to ordinary code through a pipe.
 * OnCloseSignal writes one byte, the notifier wakes on the read end, and ReadSignals passes the
 * byte to the callback. The state is global to the process, so one routing is active at a time and
 * a new call to RouteCloseSignals replaces the former one.
 */
#include "viewer/frame/Closesignals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <atomic>

namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> writeEnd{-1};
int readEnd = -1;
std::array<struct sigaction, kSignals.size()> previous{};
std::array<bool, kSignals.size()> installed{};
QSocketNotifier* notifier = nullptr;
std::function<void(int)> handler;

extern "C" void OnCloseSignal(int signal) {
  // The handler may interrupt code that is about to look at errno, and write can change it.
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  // Non-blocking: with the pipe full a close is already on its way.
  [[maybe_unused]] const ssize_t written = ::write(writeEnd.load(), &number, 1);
  errno = saved;
}

void ReadSignals() {
  unsigned char numbers[16];
  // The read end does not block, so the loop drains what has gathered and ends with -1 on the
  // empty pipe.
  for (;;) {
    const ssize_t n = ::read(readEnd, numbers, sizeof numbers);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i)
      if (handler) handler(numbers[i]);
  }
}

}  // namespace

bool RouteCloseSignals(std::function<void(int signal)> onSignal) {
  UnrouteCloseSignals();
  // The pipe stays for the life of the process, so that a handler that runs
  // while the signals are given back never writes to a closed descriptor.
  if (readEnd < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    readEnd = fds[0];
    writeEnd.store(fds[1]);
  }
  handler = std::move(onSignal);
  notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read);
  QObject::connect(notifier, &QSocketNotifier::activated, [] { ReadSignals(); });
  // Comes last, when the pipe, callback and notifier are ready for a signal that arrives at once.
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction before {};
    // A skipped signal keeps installed false, so UnrouteCloseSignals leaves it alone.
    if (::sigaction(kSignals[i], nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    if (::sigaction(kSignals[i], &action, &previous[i]) == 0) installed[i] = true;
  }
  return true;
}

void UnrouteCloseSignals() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (installed[i]) ::sigaction(kSignals[i], &previous[i], nullptr);
    installed[i] = false;
  }
  delete notifier;
  notifier = nullptr;
  handler = nullptr;
}
