// SIGTERM, SIGINT and SIGHUP end the viewer through its normal close instead
// of killing it: the handler only writes the signal's number into a pipe, and
// a socket notifier on the main thread runs the close from the message loop.
#pragma once

#include <functional>

// Installs the handlers and runs onSignal(signal) on the main thread for every
// signal that arrives. A signal that was ignored when the program started (as
// under nohup) stays ignored. Needs the application object; false when the
// pipe cannot be made (the signals then keep their default action).
bool RouteCloseSignals(std::function<void(int signal)> onSignal);
// Gives the signals their previous actions back and stops the notifier.
void UnrouteCloseSignals();
