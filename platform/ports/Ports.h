// Parallel-port output for the viewer's XY stage: the four operations of a port
// I/O library (version, base address of parallel port n, write a byte to a
// port, error state of the last call), over Linux ppdev (/dev/parportN: the
// port is claimed and its data register written through ioctl, never by raw
// port I/O).
//
// Which ports there are is chosen at first use from QUENFOR_PARPORT:
//   unset or "auto"  the ppdev ports /dev/parport0..2 as LPT1..3; when none of
//                    them exists, LPT1 is a simulated port
//   "sim"            LPT1 is a simulated port (ppdev is not touched)
//   "none"           no parallel port at all
// A simulated port has the base address 0x378 and records every byte written
// to it (the newest million bytes). All functions may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::ports {

inline constexpr int kMaxParallelPorts = 3;
inline constexpr std::uint16_t kSimulatedBaseAddress = 0x378;

// Error states of the last call (0 = none).
enum PortError : int {
  kNoError = 0,
  kPortInaccessible = 1,  // the device exists but cannot be opened (permissions, busy)
  kNotAPort = 2,          // no port has that base address, or n is out of range
  kWriteFailed = 3,       // the claim or the write was refused
};

// Version of this port layer (16 bits).
std::uint16_t libraryVersion();

// Base I/O address of parallel port n (1..3); 0 when the port is not present.
// A present but inaccessible port gives 0 with lastError() != 0.
std::uint16_t parallelPortBase(int n);

// Writes value to the data register of the port whose base address is
// `address`. False (and the error state set) when nothing was written.
bool writePort(std::uint16_t address, std::uint8_t value);

// Error state of the last call (0 = none).
int lastError();

// True when port n (1..3) is a simulated one.
bool isSimulated(int n);
// The bytes written to simulated port n so far, oldest first.
std::vector<std::uint8_t> simulatedBytes(int n);
void clearSimulatedBytes();

// Forgets the chosen ports (closing and releasing the real ones); the next call
// chooses again from the environment (tests).
void reset();
// Folder that holds the parport device nodes (default "/dev"); tests point it
// at a folder of their own. Takes effect at the next reset.
void setDeviceFolder(const std::string& folder);

}  // namespace platform::ports
