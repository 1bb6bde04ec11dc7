// The values that the TWAIN data source and the viewer exchange through the
// settings store: the state of "TwainAcquire" and the commands of
// "TwainCommandToApp" (one at a time; the viewer tests them as bits).
#pragma once

enum class TwainAcquireState : int {
  Idle = 0,        // nothing pending
  Requested = 1,   // the source asks for a capture
  Capturing = 3,   // the viewer took the request and captures
  ImageReady = 5,  // the hand-over bitmap is written
};

enum class TwainCommand : int {
  HigherResolution = 1,
  LowerResolution = 2,
  ShowViewer = 4,
  MinimizeViewer = 8,
};

// "TwainAcquire" serves one request at a time. A source claims it by writing
// its token here (compare-and-write: over a free slot, empty or absent, or
// over the token of a holder that went), then asks; it takes state 5 and frees
// the slot again. The viewer does not read it.
inline constexpr const char* kTwainAcquireOwner = "TwainAcquireOwner";

constexpr int MailboxValue(TwainAcquireState state) { return static_cast<int>(state); }
constexpr int MailboxValue(TwainCommand command) { return static_cast<int>(command); }
constexpr bool HasCommand(int bits, TwainCommand command) {
  return (bits & MailboxValue(command)) != 0;
}
