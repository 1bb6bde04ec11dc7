// Streaming engine. Not built yet: no pin can be opened, so there is nothing to
// stop, free or resynchronise.
#include "driver/Brcam1.h"

NTSTATUS StopStream(BRCAM_DEVICE_EXTENSION*, BRCAM_STREAM_EXTENSION*) {
  return STATUS_NOT_IMPLEMENTED;
}

void FreeTransferResources(BRCAM_DEVICE_EXTENSION*, BRCAM_STREAM_EXTENSION*) {}

BOOLEAN RequestResync(BRCAM_DEVICE_EXTENSION*, BRCAM_STREAM_EXTENSION*) {
  return FALSE;
}
