// Property and event sets. Not built yet: the tables stay empty, property
// requests fail with STATUS_NOT_IMPLEMENTED and no interrupt transfer is started.
#include "driver/Brcam1.h"

NTSTATUS BuildPropertyTables(BRCAM_DEVICE_EXTENSION*) {
  return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS BuildDeviceEventTable(BRCAM_DEVICE_EXTENSION*) {
  return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS GetDeviceProperty(BRCAM_DEVICE_EXTENSION*, HW_STREAM_REQUEST_BLOCK*) {
  return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS SetDeviceProperty(BRCAM_DEVICE_EXTENSION*, HW_STREAM_REQUEST_BLOCK*) {
  return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS StopEventTransfer(BRCAM_DEVICE_EXTENSION*) {
  return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS FreeEventTransfer(BRCAM_DEVICE_EXTENSION*) {
  return STATUS_NOT_IMPLEMENTED;
}
