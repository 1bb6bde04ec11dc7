// Everything the minidriver includes: the kernel, I/O manager, USB stack, Kernel
// Streaming and stream class interfaces of platform/kernel.
#pragma once

#include "platform/kernel/Io.h"
#include "platform/kernel/Ke.h"
#include "platform/kernel/Ks.h"
#include "platform/kernel/NtTypes.h"
#include "platform/kernel/StreamClass.h"
#include "platform/kernel/Usb.h"
