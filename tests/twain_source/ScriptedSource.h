// A data source for the tests: the TWAIN layer with a scripted window. The
// window takes messages sent to its handles through MSG_PROCESSEVENT as
// commands (the stand-in for a user clicking in it), and the module exports a
// probe of its state and switches for failure injection.
#pragma once

#include "platform/twain/Twain.h"

// TW_WINDOWMSG.message values the scripted window acts on.
inline constexpr TW_UINT32 kScriptImageReady = 1;    // NotifyXferReady
inline constexpr TW_UINT32 kScriptCloseRequest = 2;  // NotifyCloseDSReq
inline constexpr TW_UINT32 kScriptDeviceEvent = 3;   // NotifyDeviceEvent, Event = wParam
inline constexpr TW_UINT32 kScriptThrow = 4;         // the handler raises an error

// ScriptedSetWindowMode values.
inline constexpr int kWindowNormal = 0;
inline constexpr int kWindowNotCreated = 1;        // CreateSourceWindow answers null
inline constexpr int kWindowThrowsOnCreate = 2;    // the constructor raises an error
inline constexpr int kWindowThrowsOnIdentity = 3;  // SetAppIdentity raises an error

struct ScriptedProbe {
  bool loaded;  // TWAINSource exists
  int state;
  TW_UINT16 condition;
  TW_UINT32 owner;  // AppIdentity.Id
  TW_UINT32 dsId;   // DsIdentity.Id
  bool window;
  bool visible;
  bool hasImage;
  TW_HANDLE handles[3];
  int dialogHandles;  // DialogHandleList.Count
  int windowsCreated;
  int windowsDestroyed;
  int closeCalls;
  int lastCloseAction;
  TW_UINT32 windowAppId;  // the identity the window was given
  int queuedEvents;
  int capabilities;
};

extern "C" {
using ScriptedProbeProc = void (*)(ScriptedProbe*);
using ScriptedSetWindowModeProc = void (*)(int);
using ScriptedVoidProc = void (*)();
// Exported by the module:
//   void ScriptedGetProbe(ScriptedProbe*);
//   void ScriptedSetWindowMode(int);
//   void ScriptedGiveImage();   // the current window holds an image
//   void ScriptedDetach();      // the library's process detach, as at unload
//   void ScriptedAttach();      // and its attach again
}
