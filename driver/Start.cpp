// Device start: camera id, descriptors, configuration and pipes, the FPGA
// configuration and the serial number.
#include "driver/Brcam1.h"

namespace {

// KeDelayExecutionThread counts in units of 100 ns and takes a negative value as a time from now,
// so -10,000 is 10,000 x 100 ns. A positive value would be read as an absolute time.
constexpr LONGLONG kFpgaPollDelay = -10'000;  // 1 ms, relative
// The first read, made right after the image was sent, is included in this count. Three reads
// therefore mean two delays at most before LoadFpgaImage gives up.
constexpr int kFpgaReads = 3;

// Fills a request made by AllocateDescriptorUrb. The block is as large as the descriptor request
// alone, so the clearing uses that size; clearing sizeof(URB) could run past the allocation.
void BuildDescriptorRequest(URB* urb, UCHAR type, UCHAR index, USHORT language, PVOID buffer,
                            ULONG length) {
  RtlZeroMemory(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
  auto& r = urb->UrbControlDescriptorRequest;
  r.Hdr.Length = sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST);
  r.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
  // This field works both ways: it holds the room in the buffer when the request goes out and the
  // bytes received when it returns. Callers therefore check it after SubmitUrbSync before they
  // trust any field of the answer.
  r.TransferBufferLength = length;
  r.TransferBuffer = buffer;
  r.TransferBufferMDL = nullptr;
  r.UrbLink = nullptr;
  r.Index = index;
  r.DescriptorType = type;
  r.LanguageId = language;
}

// The memory comes back uninitialised, so BuildDescriptorRequest has to run before the request is
// sent. The caller owns the block, frees it with ExFreePool, and must handle null.
URB* AllocateDescriptorUrb() {
  return static_cast<URB*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), BRCAM_POOL_TAG));
}

// Supplies the transfer limit for the FPGA pipe. A missing descriptor or a bcdDevice beyond the
// table falls back to entry 0, so the table needs at least one entry. LoadFpgaImage treats the
// same out-of-range index differently: it loads nothing.
ULONG FpgaImageSize(const BRCAM_DEVICE_EXTENSION* device) {
  ULONG index = device->deviceDescriptor ? device->deviceDescriptor->bcdDevice : 0;
  if (index >= FpgaImageTable.count) index = 0;
  return FpgaImageTable.entries[index].size;
}

}  // namespace

// Brings the extension to a known state, then lets ReadDeviceDescriptor run the chain that
// continues through ReadConfiguration. The fields, events and locks come first because that chain
// passes the extension to helpers that send requests to the device.
NTSTATUS InitializeDevice(BRCAM_DEVICE_EXTENSION* device, HW_STREAM_REQUEST_BLOCK* srb) {
  PORT_CONFIGURATION_INFORMATION* config = srb->CommandData.ConfigInfo;
  config->ClassDeviceObject->Flags |= DO_DIRECT_IO;
  config->ClassDeviceObject->Flags &= ~DO_DEVICE_INITIALIZING;

  // Wipes the whole extension, so any field set before this point would be lost. The zeros also
  // count as values later: formatCount 0 makes MaxFrameBytes use its fallback, and fpgaVersion 0
  // means that the version has not been read yet.
  RtlZeroMemory(device, sizeof *device);
  device->marker = BRCAM_DEVICE_MARKER;
  device->lowerDevice = config->PhysicalDeviceObject;
  device->classDevice = config->ClassDeviceObject;
  device->realPhysicalDevice = config->RealPhysicalDeviceObject;
  device->cameraId = 0;
  // Needs lowerDevice to open the registry key and cameraId at 0, because the digits are
  // accumulated into that field.
  ReadCameraIdOverride(device);
  if (device->realPhysicalDevice == nullptr) device->realPhysicalDevice = device->lowerDevice;

  device->initialised = 0;
  WriteRelease(&device->removed, 0);
  device->highSpeed = 0;
  device->captureStream = nullptr;
  device->stillStream = nullptr;
  device->eventUrb = nullptr;
  device->eventIrp = nullptr;
  device->deviceDescriptor = nullptr;
  device->alternateTable = nullptr;
  // Pipe numbers are indexes into an interface's pipe array and 0 is a valid one, so -1 stands for
  // "no such pipe".
  device->capturePipe = device->stillPipe = device->fpgaPipe = device->eventPipe = -1;
  device->stillEventCount = 0;
  device->cameraEventCount = 0;
  device->powerState = PowerDeviceD0;
  device->eventWord = 0;
  KeInitializeEvent(&device->eventStopped, NotificationEvent, FALSE);
  KeInitializeMutex(&device->eventMutex, 0);
  KeInitializeSemaphore(&device->urbSemaphore, 1, 1);
  KeInitializeMutex(&device->deviceMutex, 0);
  InitializeUseCount(&device->work);
  InitializeUseCount(&device->stillWaits);

  NTSTATUS status = ReadDeviceDescriptor(device);
  if (!NT_SUCCESS(status)) {
    // When the configuration step fails, ReadConfiguration may already have called
    // UninitializeDevice for the same start. That function therefore has to accept being called
    // twice in a row.
    UninitializeDevice(device);
    return status;
  }
  // pinCount is 0, 1 or 2 and is known once SelectEndpoints has seen the pipes, so this size
  // cannot be reported any earlier.
  config->StreamDescriptorSize = HwStreamDescriptorSize(device->pinCount);
  device->initialised = 1;
  return STATUS_SUCCESS;
}

// Takes the camera id from a registry string made of a fixed prefix and hexadecimal digits,
// ignoring case. "BRCAM1A2" becomes "brcam1a2" and gives 1, then 1 x 16 + 10 = 26, then 26 x 16 +
// 2 = 418. With no key, no match or no digits the id stays 0, and ReadDeviceDescriptor uses the
// product id instead.
void ReadCameraIdOverride(BRCAM_DEVICE_EXTENSION* device) {
  HANDLE key = nullptr;
  if (!NT_SUCCESS(
          IoOpenDeviceRegistryKey(device->lowerDevice, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &key)))
    return;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"BrantelKey");
  // The fixed part of the answer takes 12 bytes, which leaves 36 bytes, or 18 characters, for the
  // text. A longer value makes the query return a buffer overflow status, which is not a success,
  // so the value is ignored rather than cut.
  alignas(8) UCHAR buffer[48];
  ULONG resultLength = 0;
  NTSTATUS status =
      ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof buffer, &resultLength);
  auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
  // Sixteen bytes are the 12-byte fixed part plus two characters; anything shorter is not worth
  // parsing.
  if (NT_SUCCESS(status) && info->Type == REG_SZ && resultLength >= 16) {
    // The text ends with the value's own data (and within the buffer), not with
    // the length of the whole answer.
    const ULONG room = ULONG(sizeof buffer - offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data));
    // The division drops an odd trailing byte, so the copy and the scan below deal in whole
    // characters.
    const ULONG chars = (info->DataLength < room ? info->DataLength : room) / sizeof(WCHAR);
    WCHAR text[sizeof buffer / sizeof(WCHAR)];
    RtlCopyMemory(text, info->Data, chars * sizeof(WCHAR));
    ULONG length = 0;
    // Registry strings need not end in a null character, so the scan is bounded by the character
    // count as well. Lowering the letters here lets the prefix and digit tests handle lower case
    // alone.
    while (length < chars && text[length] != 0) {
      if (text[length] >= u'A' && text[length] <= u'Z')
        text[length] = WCHAR(text[length] + (u'a' - u'A'));
      ++length;
    }
    static const WCHAR prefix[] = u"brcam";
    bool match = length >= 5;
    for (ULONG i = 0; match && i < 5; ++i) match = text[i] == prefix[i];
    if (match) {
      // Parsing ends at the first character that is not a hexadecimal digit and keeps what came
      // before it: "brcam12-x" gives 0x12, which is 18.
      for (ULONG i = 5; i < length; ++i) {
        ULONG digit;
        if (text[i] >= u'0' && text[i] <= u'9')
          digit = text[i] - u'0';
        else if (text[i] >= u'a' && text[i] <= u'f')
          digit = text[i] - u'a' + 10;
        else
          break;
        device->cameraId = device->cameraId * 16 + digit;
      }
    }
  }
  ZwClose(key);
}

// Reads the 18-byte device descriptor and goes on to the configuration. Until the descriptor is
// stored in the extension, each failure path here frees it; afterwards it belongs to the device,
// even if ReadConfiguration fails.
NTSTATUS ReadDeviceDescriptor(BRCAM_DEVICE_EXTENSION* device) {
  auto* descriptor = static_cast<USB_DEVICE_DESCRIPTOR*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(USB_DEVICE_DESCRIPTOR), BRCAM_POOL_TAG));
  if (descriptor == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  URB* urb = AllocateDescriptorUrb();
  if (urb == nullptr) {
    ExFreePool(descriptor);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  BuildDescriptorRequest(urb, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, descriptor,
                         sizeof(USB_DEVICE_DESCRIPTOR));
  NTSTATUS status = SubmitUrbSync(device, urb);
  // A descriptor shorter than its 18 bytes would leave fields unread.
  if (NT_SUCCESS(status) &&
      urb->UrbControlDescriptorRequest.TransferBufferLength < sizeof(USB_DEVICE_DESCRIPTOR))
    status = STATUS_DEVICE_DATA_ERROR;
  ExFreePool(urb);
  if (!NT_SUCCESS(status)) {
    ExFreePool(descriptor);
    return status;
  }
  // Must be stored before ReadConfiguration runs: the FPGA transfer limit and the choice of the
  // FPGA image both read bcdDevice through this pointer.
  device->deviceDescriptor = descriptor;
  // An id from the registry wins; the product id fills in when the override left 0.
  if (device->cameraId == 0) device->cameraId = descriptor->idProduct;
  return ReadConfiguration(device);
}

// Reads the full descriptor set, then selects the configuration twice. The first selection
// provides the pipes that LoadFpgaImage uses, and the second repeats the endpoint choice once the
// stream formats are known, because the transfer sizes depend on the largest frame.
NTSTATUS ReadConfiguration(BRCAM_DEVICE_EXTENSION* device) {
  URB* urb = AllocateDescriptorUrb();
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  ULONG size = 64;
  USB_CONFIGURATION_DESCRIPTOR* config = nullptr;
  ULONG received = 0;
  NTSTATUS status;
  // Starts with a guess of 64 bytes and repeats with the announced total if that is larger. A set
  // of 200 bytes takes two requests: the first shows wTotalLength 200, and the second reads all of
  // it. Each retry uses a larger size, and the 16-bit total bounds the growth.
  for (;;) {
    config = static_cast<USB_CONFIGURATION_DESCRIPTOR*>(
        ExAllocatePoolWithTag(NonPagedPool, size, BRCAM_POOL_TAG));
    if (config == nullptr) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    BuildDescriptorRequest(urb, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, config, size);
    status = SubmitUrbSync(device, urb);
    // Kept in a local because the request is freed before the total length is limited to what
    // really arrived.
    received = urb->UrbControlDescriptorRequest.TransferBufferLength;
    // Without its 9-byte header there is nothing to walk.
    if (NT_SUCCESS(status) && received < sizeof(USB_CONFIGURATION_DESCRIPTOR))
      status = STATUS_DEVICE_DATA_ERROR;
    if (!NT_SUCCESS(status) || size >= config->wTotalLength) break;
    size = config->wTotalLength;
    ExFreePool(config);
    config = nullptr;
  }
  ExFreePool(urb);
  if (!NT_SUCCESS(status)) {
    if (config) ExFreePool(config);
    return status;
  }
  // A descriptor set cut short is walked only as far as it was read.
  if (config->wTotalLength > received) config->wTotalLength = USHORT(received);

  status = SelectConfiguration(device, config);
  if (NT_SUCCESS(status)) {
    LoadFpgaImage(device);  // a failed load does not stop the start
    if (!NT_SUCCESS(BuildStreamFormats(device))) FreeStreamFormats(device);
    status = SelectConfiguration(
        device, config);  // now with the bulk IN transfer sizes of the largest frame
  }
  if (!NT_SUCCESS(status)) {
    UninitializeDevice(device);
  } else {
    BuildPropertyTables(device);
    BuildDeviceEventTable(device);
  }
  // Nothing keeps a pointer into the descriptor set: alternateTable holds its own copies of the
  // interface records, and the requests that referred to the set are gone.
  ExFreePool(config);
  return status;
}

// Walks the descriptors by their length bytes and returns the first interface that meets all
// criteria, where -1 accepts any value. The result points into the caller's buffer and lives as
// long as that does. wTotalLength bounds the walk, so it must not exceed the bytes actually read.
USB_INTERFACE_DESCRIPTOR* FindInterfaceDescriptor(USB_CONFIGURATION_DESCRIPTOR* configuration,
                                                  PVOID start, LONG interfaceNumber,
                                                  LONG alternateSetting, LONG interfaceClass,
                                                  LONG interfaceSubClass, LONG interfaceProtocol) {
  auto* p = static_cast<UCHAR*>(start);
  UCHAR* end = reinterpret_cast<UCHAR*>(configuration) + configuration->wTotalLength;
  while (p + sizeof(USB_COMMON_DESCRIPTOR) <= end) {
    auto* common = reinterpret_cast<USB_COMMON_DESCRIPTOR*>(p);
    // A zero length would keep the walk on the same descriptor forever, and one that reaches past
    // the end would let fields outside the buffer be read.
    if (common->bLength == 0 || p + common->bLength > end) break;
    if (common->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE &&
        common->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
      auto* d = reinterpret_cast<USB_INTERFACE_DESCRIPTOR*>(p);
      if ((interfaceNumber == -1 || d->bInterfaceNumber == interfaceNumber) &&
          (alternateSetting == -1 || d->bAlternateSetting == alternateSetting) &&
          (interfaceClass == -1 || d->bInterfaceClass == interfaceClass) &&
          (interfaceSubClass == -1 || d->bInterfaceSubClass == interfaceSubClass) &&
          (interfaceProtocol == -1 || d->bInterfaceProtocol == interfaceProtocol))
        return d;
    }
    p += common->bLength;
  }
  return nullptr;
}

// Builds one request holding a record for each list entry; the list ends at the entry with a null
// descriptor. Each entry's Interface is set to point inside the request, so those pointers die
// when the caller frees it.
URB* CreateConfigRequest(USB_CONFIGURATION_DESCRIPTOR* configuration,
                         BRCAM_INTERFACE_LIST_ENTRY* list) {
  ULONG size = ULONG(offsetof(_URB_SELECT_CONFIGURATION, Interface));
  for (BRCAM_INTERFACE_LIST_ENTRY* e = list; e->InterfaceDescriptor; ++e)
    size += UsbInterfaceInformationSize(e->InterfaceDescriptor->bNumEndpoints);
  auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, size, BRCAM_POOL_TAG));
  if (urb == nullptr) return nullptr;
  RtlZeroMemory(urb, size);
  urb->UrbHeader.Length = USHORT(size);
  urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  urb->UrbSelectConfiguration.ConfigurationDescriptor = configuration;
  UCHAR* end = reinterpret_cast<UCHAR*>(configuration) + configuration->wTotalLength;
  auto* info = &urb->UrbSelectConfiguration.Interface;
  for (BRCAM_INTERFACE_LIST_ENTRY* e = list; e->InterfaceDescriptor; ++e) {
    USB_INTERFACE_DESCRIPTOR* d = e->InterfaceDescriptor;
    info->Length = USHORT(UsbInterfaceInformationSize(d->bNumEndpoints));
    info->InterfaceNumber = d->bInterfaceNumber;
    info->AlternateSetting = d->bAlternateSetting;
    info->Class = d->bInterfaceClass;
    info->SubClass = d->bInterfaceSubClass;
    info->Protocol = d->bInterfaceProtocol;
    info->NumberOfPipes = d->bNumEndpoints;
    // The endpoint descriptors that follow the interface, up to the next interface.
    UCHAR* p = reinterpret_cast<UCHAR*>(d) + d->bLength;
    ULONG pipe = 0;
    // A setting may announce more endpoints than it describes. The remaining pipe records then
    // stay zero, which is the control pipe type, and SelectEndpoints passes over them because it
    // looks for bulk and interrupt pipes.
    while (pipe < d->bNumEndpoints && p + sizeof(USB_COMMON_DESCRIPTOR) <= end) {
      auto* common = reinterpret_cast<USB_COMMON_DESCRIPTOR*>(p);
      if (common->bLength == 0 || p + common->bLength > end) break;
      if (common->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE) break;
      if (common->bDescriptorType == USB_ENDPOINT_DESCRIPTOR_TYPE &&
          common->bLength >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
        auto* endpoint = reinterpret_cast<USB_ENDPOINT_DESCRIPTOR*>(p);
        // Pipes are numbered in the order of their endpoint descriptors, with other descriptors
        // skipped. SelectEndpoints stores exactly these numbers as the capture, still, FPGA and
        // event pipes.
        USBD_PIPE_INFORMATION& pi = info->Pipes[pipe++];
        pi.MaximumPacketSize = endpoint->wMaxPacketSize;
        pi.EndpointAddress = endpoint->bEndpointAddress;
        pi.Interval = endpoint->bInterval;
        pi.PipeType = USBD_PIPE_TYPE(endpoint->bmAttributes & USB_ENDPOINT_TYPE_MASK);
      }
      p += common->bLength;
    }
    for (ULONG j = 0; j < d->bNumEndpoints; ++j)
      info->Pipes[j].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    e->Interface = info;
    // Records have different lengths, one per pipe count, so the next one is found by the length
    // written above and not by pointer arithmetic on the type.
    info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(reinterpret_cast<UCHAR*>(info) +
                                                         info->Length);
  }
  return urb;
}

// Finds the largest frame among the formats: 640 x 480 at 16 bits is 614,400 bytes. The product is
// formed in 64 bits and capped at the 32-bit maximum. Before the formats exist, as in the first
// selection, 4096 stands in.
ULONG MaxFrameBytes(BRCAM_DEVICE_EXTENSION* device) {
  if (device->formatCount == 0 || device->formats == nullptr) return 4096;
  ULONGLONG largest = 0;
  for (ULONG i = 0; i < device->formatCount; ++i) {
    auto* range = reinterpret_cast<const KS_DATARANGE_VIDEO*>(device->formats[i]);
    ULONGLONG bytes = ULONGLONG(range->VideoInfoHeader.bmiHeader.biBitCount) *
                      ULONGLONG(range->ConfigCaps.MaxOutputSize.cx) *
                      ULONGLONG(range->ConfigCaps.MaxOutputSize.cy) / 8;
    if (bytes > largest) largest = bytes;
  }
  return largest > 0xFFFFFFFFull ? 0xFFFFFFFFu : ULONG(largest);
}

// Gives each role the first pipe that fits and records the setting it belongs to. The list index
// doubles as the alternate setting number, because ParseConfiguration fills the list in that
// order. Both selections come through here, so earlier choices are reset first.
NTSTATUS SelectEndpoints(BRCAM_DEVICE_EXTENSION* device, BRCAM_INTERFACE_LIST_ENTRY* list) {
  const ULONG largest = MaxFrameBytes(device);
  device->pinCount = 0;
  device->capturePipe = device->stillPipe = device->fpgaPipe = device->eventPipe = -1;
  for (ULONG i = 0; list[i].InterfaceDescriptor; ++i) {
    USBD_INTERFACE_INFORMATION* info = list[i].Interface;
    for (ULONG j = 0; j < info->NumberOfPipes; ++j) {
      USBD_PIPE_INFORMATION& pipe = info->Pipes[j];
      const bool in = USB_ENDPOINT_DIRECTION_IN(pipe.EndpointAddress);
      if (pipe.PipeType == UsbdPipeTypeBulk) {
        ULONG limit;
        // A bulk packet size of 512 marks high speed and allows 2 MB per transfer, otherwise 256
        // KB. A frame of 614,400 bytes fits one high-speed transfer, but at the lower limit the
        // streaming code has to split it.
        if (pipe.MaximumPacketSize == 512) {
          device->highSpeed = 1;
          limit = 0x200000;
        } else {
          device->highSpeed = 0;
          limit = 0x40000;
        }
        if (in && device->capturePipe < 0) {
          device->capturePipe = LONG(j);
          device->streamingAlternate = i;
          device->pinCount = 1;
          pipe.MaximumTransferSize = largest < limit ? largest : limit;
          pipe.PipeFlags |= USBD_PF_SHORT_PACKET_OPT;
        } else if (in && device->stillPipe < 0 && i == device->streamingAlternate) {
          // The still pipe has to share the capture pipe's setting, since interface 0 has one
          // setting selected at a time and both pins may stream together.
          device->stillPipe = LONG(j);
          device->pinCount = 2;
          pipe.MaximumTransferSize = largest < limit ? largest : limit;
          pipe.PipeFlags |= USBD_PF_SHORT_PACKET_OPT;
        } else if (!in && device->fpgaPipe < 0) {
          // The first bulk OUT pipe may sit in a different setting from the streaming pipes;
          // LoadFpgaImage switches to fpgaAlternate for the download and back afterwards.
          device->fpgaPipe = LONG(j);
          device->fpgaAlternate = i;
          pipe.MaximumTransferSize = FpgaImageSize(device);
          pipe.PipeFlags |= USBD_PF_SHORT_PACKET_OPT;
        }
      }
    }
  }
  // The interrupt transfer runs while the streaming setting is selected: its
  // pipe is one of that setting's or there is none.
  if (device->capturePipe >= 0) {
    USBD_INTERFACE_INFORMATION* info = list[device->streamingAlternate].Interface;
    for (ULONG j = 0; j < info->NumberOfPipes; ++j) {
      USBD_PIPE_INFORMATION& pipe = info->Pipes[j];
      if (pipe.PipeType == UsbdPipeTypeInterrupt &&
          USB_ENDPOINT_DIRECTION_IN(pipe.EndpointAddress)) {
        device->eventPipe = LONG(j);
        pipe.MaximumTransferSize = pipe.MaximumPacketSize;
        break;
      }
    }
  }
  // Missing pipes are not an error at this stage: the pipe fields stay at -1, and without a bulk
  // IN pipe pinCount stays 0.
  return STATUS_SUCCESS;
}

// Produces two things: alternateTable with a record for each setting of interface 0, and the
// request to send, which the caller frees. A temporary request covering all settings serves as the
// layout from which the pipes are chosen and the table is copied.
NTSTATUS ParseConfiguration(BRCAM_DEVICE_EXTENSION* device,
                            USB_CONFIGURATION_DESCRIPTOR* configuration, URB** request) {
  *request = nullptr;
  // Settings are counted by asking for 0, 1, 2 and so on until one is missing. A gap ends the
  // count: with settings 0, 1 and 3, two are used.
  ULONG settings = 0;
  while (FindInterfaceDescriptor(configuration, configuration, 0, LONG(settings), -1, -1, -1))
    ++settings;
  if (settings == 0) return STATUS_DEVICE_DATA_ERROR;  // no interface 0

  const SIZE_T listBytes = (settings + 1) * sizeof(BRCAM_INTERFACE_LIST_ENTRY);
  auto* list = static_cast<BRCAM_INTERFACE_LIST_ENTRY*>(
      ExAllocatePoolWithTag(PagedPool, listBytes, BRCAM_POOL_TAG));
  if (list == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  for (ULONG i = 0; i < settings; ++i) {
    list[i].InterfaceDescriptor =
        FindInterfaceDescriptor(configuration, configuration, 0, LONG(i), -1, -1, -1);
    list[i].Interface = nullptr;
  }
  list[settings].InterfaceDescriptor = nullptr;
  list[settings].Interface = nullptr;
  URB* urb = CreateConfigRequest(configuration, list);
  if (urb == nullptr) {
    ExFreePool(list);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  SelectEndpoints(device, list);

  // The table is a single block, with one pointer per setting followed by the records they point
  // to, so one ExFreePool releases everything. The copies are made after SelectEndpoints and
  // therefore carry the chosen transfer sizes.
  SIZE_T tableBytes = settings * sizeof(PVOID);
  for (ULONG i = 0; i < settings; ++i) tableBytes += list[i].Interface->Length;
  auto* table = static_cast<USBD_INTERFACE_INFORMATION**>(
      ExAllocatePoolWithTag(NonPagedPool, tableBytes, BRCAM_POOL_TAG));
  if (table == nullptr) {
    ExFreePool(urb);
    ExFreePool(list);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  UCHAR* record = reinterpret_cast<UCHAR*>(table + settings);
  for (ULONG i = 0; i < settings; ++i) {
    RtlCopyMemory(record, list[i].Interface, list[i].Interface->Length);
    table[i] = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(record);
    record += list[i].Interface->Length;
  }
  // The old table is released once its replacement is complete, so a failed allocation above
  // leaves the previous table in place.
  if (device->alternateTable != nullptr) ExFreePool(device->alternateTable);
  device->alternateTable = table;

  if (settings > 1) {
    // Interface 0 can have one setting selected: the request names setting 0 alone.
    ExFreePool(urb);
    BRCAM_INTERFACE_LIST_ENTRY single[2] = {{list[0].InterfaceDescriptor, nullptr},
                                            {nullptr, nullptr}};
    urb = CreateConfigRequest(configuration, single);
    if (urb == nullptr) {
      ExFreePool(list);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The new request has default transfer sizes and no pipe flags; copying the table's record for
    // setting 0 brings in the values that SelectEndpoints chose.
    RtlCopyMemory(single[0].Interface, table[0], table[0]->Length);
  }
  ExFreePool(list);
  *request = urb;
  return STATUS_SUCCESS;
}

NTSTATUS SelectConfiguration(BRCAM_DEVICE_EXTENSION* device,
                             USB_CONFIGURATION_DESCRIPTOR* configuration) {
  URB* urb = nullptr;
  NTSTATUS status = ParseConfiguration(device, configuration, &urb);
  if (!NT_SUCCESS(status)) return status;
  status = SubmitUrbSync(device, urb);
  // Both results have to be good: the status of the call and the status that the USB stack wrote
  // into the request. A call that succeeds with a failed request is turned into an error below.
  if (NT_SUCCESS(status) && USBD_SUCCESS(urb->UrbHeader.Status)) {
    device->configurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
    USBD_INTERFACE_INFORMATION* first = device->alternateTable[0];
    // The USB stack fills in pipe handles in the request, which is about to be freed, so the
    // record is copied back to the table. Just setting 0 gets its handles here; another setting
    // has to go through SelectAlternateSetting before its pipes can be used.
    RtlCopyMemory(first, &urb->UrbSelectConfiguration.Interface, first->Length);
    device->currentAlternate = 0;
  } else if (NT_SUCCESS(status)) {
    status = STATUS_UNSUCCESSFUL;
  }
  ExFreePool(urb);
  return status;
}

// Sends one buffer and waits for the result, which is why the request can be freed at once. The
// pipe handle comes from the record of the FPGA setting, so that setting must be the selected one.
NTSTATUS BulkWrite(BRCAM_DEVICE_EXTENSION* device, PVOID buffer, ULONG length, LONG pipe,
                   UCHAR direction) {
  if (device->fpgaAlternate >= AlternateCount(device)) return STATUS_INVALID_PARAMETER;
  USBD_INTERFACE_INFORMATION* info = device->alternateTable[device->fpgaAlternate];
  if (pipe < 0 || ULONG(pipe) >= info->NumberOfPipes) return STATUS_INVALID_PARAMETER;
  auto* urb = static_cast<URB*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), BRCAM_POOL_TAG));
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
  auto& r = urb->UrbBulkOrInterruptTransfer;
  r.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
  r.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  r.PipeHandle = info->Pipes[pipe].PipeHandle;
  r.TransferFlags =
      direction == BRCAM_DIRECTION_IN ? USBD_TRANSFER_DIRECTION_IN : USBD_TRANSFER_DIRECTION_OUT;
  r.TransferBufferLength = length;
  r.TransferBuffer = buffer;
  r.TransferBufferMDL = nullptr;
  r.UrbLink = nullptr;
  NTSTATUS status = SubmitUrbSync(device, urb);
  ExFreePool(urb);
  return status;
}

// Sends the image that matches bcdDevice and checks that the FPGA accepted it. Having no pipe or
// no matching image counts as success, because there is nothing to load. The setting that was
// selected on entry is restored on success and on failures after the switch.
NTSTATUS LoadFpgaImage(BRCAM_DEVICE_EXTENSION* device) {
  if (device->fpgaPipe < 0 || device->deviceDescriptor == nullptr) return STATUS_SUCCESS;
  const ULONG index = device->deviceDescriptor->bcdDevice;
  if (index >= FpgaImageTable.count) return STATUS_SUCCESS;
  const BRCAM_FPGA_IMAGE& image = FpgaImageTable.entries[index];

  const ULONG previous = device->currentAlternate;
  NTSTATUS status;
  if (previous != device->fpgaAlternate) {
    status = SelectAlternateSetting(device, device->fpgaAlternate);
    if (!NT_SUCCESS(status)) return status;
  }
  ULONG control = 0;
  status = WriteRegister(device, BRCAM_REG_FPGA_CONTROL, 0xFFFFFFFF);
  if (NT_SUCCESS(status))
    status = BulkWrite(device, const_cast<UCHAR*>(image.image), image.size, device->fpgaPipe,
                       BRCAM_DIRECTION_OUT);
  if (NT_SUCCESS(status)) {
    status = ReadRegister(device, BRCAM_REG_FPGA_CONTROL, &control);
    // Polls while the busy bit is set. A device that is busy on the first two reads and ready on
    // the third passes after two delays; one still busy then ends in a timeout.
    for (int reads = 1; NT_SUCCESS(status) && (control & BRCAM_FPGA_BUSY) && reads < kFpgaReads;
         ++reads) {
      LARGE_INTEGER delay;
      delay.QuadPart = kFpgaPollDelay;
      KeDelayExecutionThread(KernelMode, FALSE, &delay);
      status = ReadRegister(device, BRCAM_REG_FPGA_CONTROL, &control);
    }
  }
  if (!NT_SUCCESS(status)) {
    // The result of this write is ignored on purpose, so that the first failure remains the one
    // reported.
    WriteRegister(device, BRCAM_REG_FPGA_CONTROL, 0);
  } else if (control & BRCAM_FPGA_BUSY) {
    // Still busy after the last read: the configuration did not finish.
    WriteRegister(device, BRCAM_REG_FPGA_CONTROL, 0);
    status = STATUS_IO_TIMEOUT;
  } else {
    // The done bit is judged from a fresh read after the control register has gone back to 0, not
    // from the value seen while polling.
    status = WriteRegister(device, BRCAM_REG_FPGA_CONTROL, 0);
    if (NT_SUCCESS(status)) status = ReadRegister(device, BRCAM_REG_FPGA_CONTROL, &control);
    if (NT_SUCCESS(status) && !(control & BRCAM_FPGA_DONE)) status = STATUS_UNSUCCESSFUL;
  }
  if (device->currentAlternate != previous) {
    NTSTATUS restored = SelectAlternateSetting(device, previous);
    // A failure to switch back is reported when the load itself went well; otherwise the earlier
    // error is kept.
    if (NT_SUCCESS(status)) status = restored;
  }
  if (NT_SUCCESS(status) && device->fpgaVersion == 0)
    status = ReadRegister(device, BRCAM_REG_FPGA_VERSION, &device->fpgaVersion);
  return status;
}

// Turns a string of exactly eight decimal digits into a number: "00012345" gives 12345. Zero
// stands for every failure as well, from a missing string to a wrong length, so callers cannot
// tell those apart from a serial of all zeros.
ULONG ReadSerialNumber(BRCAM_DEVICE_EXTENSION* device) {
  if (device->deviceDescriptor == nullptr || device->deviceDescriptor->iSerialNumber == 0) return 0;
  constexpr ULONG kBufferSize = 32;
  auto* buffer =
      static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kBufferSize, BRCAM_POOL_TAG));
  if (buffer == nullptr) return 0;
  URB* urb = AllocateDescriptorUrb();
  if (urb == nullptr) {
    ExFreePool(buffer);
    return 0;
  }
  BuildDescriptorRequest(urb, USB_STRING_DESCRIPTOR_TYPE, device->deviceDescriptor->iSerialNumber,
                         0x0409, buffer, kBufferSize);
  NTSTATUS status = SubmitUrbSync(device, urb);
  ULONG serial = 0;
  // Eight characters: bLength 18, and as many bytes actually read.
  if (NT_SUCCESS(status) && urb->UrbControlDescriptorRequest.TransferBufferLength >= 18 &&
      buffer[0] == 18) {
    bool digits = true;
    // The characters start after the two header bytes and take two bytes each, so eight of them
    // end at byte 18. Eight digits give 99,999,999 at most, which fits in 32 bits.
    for (ULONG i = 0; i < 8 && digits; ++i) {
      const UCHAR low = buffer[2 + 2 * i];  // the high byte is not looked at
      if (low < '0' || low > '9')
        digits = false;
      else
        serial = serial * 10 + (low - '0');
    }
    // Drops the part accumulated before a bad character, so "1234x678" yields 0 and not 1234.
    if (!digits) serial = 0;
  }
  ExFreePool(urb);
  ExFreePool(buffer);
  return serial;
}
