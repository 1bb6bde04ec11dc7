// Stream formats and pins. The formats, pin information, data intersection and
// pin opening are not built yet: those requests fail with STATUS_NOT_IMPLEMENTED
// and the camera starts without formats.
#include "driver/Brcam1.h"

NTSTATUS BuildStreamFormats(BRCAM_DEVICE_EXTENSION*) {
  return STATUS_NOT_IMPLEMENTED;
}

void FreeStreamFormats(BRCAM_DEVICE_EXTENSION* device) {
  if (device->rateTable != nullptr) {
    ExFreePool(device->rateTable);
    device->rateTable = nullptr;
  }
  device->rateCount = 0;
  device->captureMinRate = device->captureMaxRate = device->captureRate = 0;
  device->formatBlock = nullptr;
  device->formats = nullptr;
  device->formatCount = 0;
  device->propertySets = nullptr;
  device->propertySetCount = 0;
  device->eventSets = nullptr;
  device->eventSetCount = 0;
  device->captureFormat = nullptr;
  device->stillFormat = nullptr;
  device->exposureRange = nullptr;
  FreeDeferred(device);  // the tables above were registered there
}

NTSTATUS GetStreamInfo(BRCAM_DEVICE_EXTENSION*, HW_STREAM_REQUEST_BLOCK*) {
  return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS DataIntersection(BRCAM_DEVICE_EXTENSION*, HW_STREAM_REQUEST_BLOCK*) {
  return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS OpenStream(BRCAM_DEVICE_EXTENSION*, HW_STREAM_REQUEST_BLOCK*) {
  return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CloseStream(BRCAM_DEVICE_EXTENSION*, HW_STREAM_REQUEST_BLOCK*) {
  return STATUS_NOT_IMPLEMENTED;
}
