// The data source's entry point and states, driven through the source manager
// (and, where no application has the source open, through DS_Entry itself).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/twain_source/TwainTestSupport.h"

namespace {

using platform::twain::Application;
using platform::twain::CapContainer;

// Each test gets its own scripted module and one application connected to the source manager.
// reach() takes the source down to state 300 and up again to the wanted state, click() makes the
// source window act, send() delivers a triplet and condition() reads the code it left. The probe
// shows what goes on inside the module, such as state, owner, window handles and counters, so a
// test can compare the answers with the real effect.
class SourceStates : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp() makes gtest skip the test body, so no test runs against a module
    // that did not load.
    ASSERT_TRUE(module.ok());
    module.setWindowMode(kWindowNormal);
    ASSERT_TRUE(UseSource(QUENFOR_SCRIPTED_SOURCE));
    ASSERT_EQ(app.openManager(), TWRC_SUCCESS);
  }
  // gtest calls this after a fatal assertion too, so a test that stops while a failing window mode
  // is set still puts the normal one back.
  void TearDown() override { module.setWindowMode(kWindowNormal); }

  // Brings the source to state 300, 400, 500 or 600.
  void reach(int state) {
    // The way down comes first whatever the present state is, so the target is reached through a
    // fresh open. The result of disable() is not checked because the source may be open without
    // being enabled.
    if (app.sourceOpen()) {
      app.disable();
      ASSERT_EQ(app.closeSource(), TWRC_SUCCESS);
    }
    ASSERT_EQ(module.probe().state, 300);
    if (state == 300) {
      // With the source closed this goes straight to DS_Entry and drops a code left by an earlier
      // call.
      condition();
      return;
    }
    ASSERT_EQ(app.openSource(), TWRC_SUCCESS);
    // The steps build on each other: 600 is reached through 500, since the image can be announced
    // only once the source is enabled.
    if (state >= 500) {
      ASSERT_EQ(app.enable(false), TWRC_SUCCESS);
    }
    if (state == 600) {
      click(kScriptImageReady);
      // The notification has to be taken here. Left in the queue, it would be the first one a test
      // finds when it looks for its own.
      TW_UINT16 msg = MSG_NULL;
      ASSERT_TRUE(app.takeNotification(&msg));
      ASSERT_EQ(msg, MSG_XFERREADY);
    }
    ASSERT_EQ(module.probe().state, state);
    condition();  // nothing left over from getting here
  }
  // A command to the source window through MSG_PROCESSEVENT.
  TW_UINT16 click(TW_UINT32 command, std::uintptr_t wParam = 0) {
    // The handle is read from the probe on each call because closing the source destroys its
    // window and the next open creates another.
    TW_WINDOWMSG m = WindowMessage(module.probe().handles[0], command, wParam);
    return app.processEvent(&m);
  }
  // A triplet from this application: through the manager while the source is
  // open, else straight to DS_Entry.
  TW_UINT16 send(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    if (app.sourceOpen()) return app.toSource(dg, dat, msg, data);
    return module.entry(&app.identity(), dg, dat, msg, data);
  }
  // Reading the status also clears it, so call this once after the triplet in question and keep
  // the result; a second call answers TWCC_SUCCESS.
  TW_UINT16 condition() {
    TW_STATUS status{};
    EXPECT_EQ(send(DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
    return status.ConditionCode;
  }

  // Members are destroyed in reverse order, so the application goes before the module it talks to.
  // Keep the module declared first.
  ScriptedModule module;
  Application app{"States"};
};

TEST_F(SourceStates, IdentityOfTheSource) {
  reach(400);
  TW_IDENTITY id{};
  ASSERT_EQ(app.toSource(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
  EXPECT_EQ(id.Id, app.source().Id) << "the source keeps the Id the manager gave it";
  EXPECT_EQ(id.Version.MajorNum, 1);
  EXPECT_EQ(id.Version.MinorNum, 0);
  EXPECT_EQ(id.Version.Language, TWLG_ENGLISH);
  EXPECT_EQ(id.Version.Country, TWCY_UNITEDKINGDOM);
  EXPECT_STREQ(id.Version.Info, "Version 1.0");
  EXPECT_EQ(id.ProtocolMajor, 1);
  EXPECT_EQ(id.ProtocolMinor, 8);
  // The cast makes a value of a packed field, which cannot be bound to the reference that gtest's
  // comparison takes.
  EXPECT_EQ(TW_UINT32(id.SupportedGroups), DG_CONTROL | DG_IMAGE);
  EXPECT_STREQ(id.Manufacturer, "Quenfor");
  EXPECT_STREQ(id.ProductFamily, "TWAIN Driver");
  EXPECT_STREQ(id.ProductName, "Quenfor Camera");
  EXPECT_EQ(module.probe().windowAppId, app.identity().Id);
}

// Which triplets each state accepts; the others answer TWCC_SEQERROR.
TEST_F(SourceStates, SequenceErrorTable) {
  // One triplet and the states that take it. The cap member is used by the DAT_CAPABILITY rows and
  // is 0 elsewhere; accepted[s] belongs to state 300 + 100 * s, so accepted[2] is state 500.
  struct Row {
    const char* name;
    TW_UINT32 dg;
    TW_UINT16 dat;
    TW_UINT16 msg;
    TW_UINT16 cap;
    bool accepted[4];  // states 3, 4, 5, 6
  };
  // MSG_SET has two rows because the answer depends on the capability: ICAP_UNITS can be set in
  // the four states, CAP_INDICATORS only before the source is enabled.
  const Row rows[] = {
      {"IDENTITY GET", DG_CONTROL, DAT_IDENTITY, MSG_GET, 0, {true, true, true, true}},
      {"STATUS GET", DG_CONTROL, DAT_STATUS, MSG_GET, 0, {true, true, true, true}},
      {"CAPABILITY GET", DG_CONTROL, DAT_CAPABILITY, MSG_GET, ICAP_UNITS, {true, true, true, true}},
      {"CAPABILITY RESET",
       DG_CONTROL,
       DAT_CAPABILITY,
       MSG_RESET,
       ICAP_UNITS,
       {true, true, true, true}},
      {"IMAGELAYOUT GET", DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, 0, {true, true, true, true}},
      {"IMAGEMEMXFER GET", DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, 0, {true, true, true, true}},
      {"IMAGEFILEXFER GET", DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, 0, {true, true, true, true}},
      {"OPENDS", DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, 0, {true, false, false, false}},
      {"CLOSEDS", DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, 0, {false, true, true, true}},
      {"ENABLEDS", DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, 0, {false, true, false, false}},
      {"DISABLEDS", DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, 0, {false, false, true, true}},
      {"SET extended cap",
       DG_CONTROL,
       DAT_CAPABILITY,
       MSG_SET,
       ICAP_UNITS,
       {true, true, true, true}},
      {"SET other cap",
       DG_CONTROL,
       DAT_CAPABILITY,
       MSG_SET,
       CAP_INDICATORS,
       {true, true, false, false}},
      {"PENDINGXFERS GET", DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, 0, {false, true, true, true}},
      {"PENDINGXFERS ENDXFER",
       DG_CONTROL,
       DAT_PENDINGXFERS,
       MSG_ENDXFER,
       0,
       {false, false, false, true}},
      {"PENDINGXFERS RESET",
       DG_CONTROL,
       DAT_PENDINGXFERS,
       MSG_RESET,
       0,
       {false, false, false, true}},
      {"IMAGENATIVEXFER", DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, 0, {false, false, false, true}},
      {"SETUPMEMXFER", DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, 0, {false, true, true, true}},
      {"SETUPFILEXFER", DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, 0, {false, true, true, true}},
      {"XFERGROUP", DG_CONTROL, DAT_XFERGROUP, MSG_GET, 0, {false, true, true, true}},
      {"PALETTE8", DG_IMAGE, DAT_PALETTE8, MSG_GET, 0, {false, true, true, true}},
      {"DEVICEEVENT", DG_CONTROL, DAT_DEVICEEVENT, MSG_GET, 0, {false, true, true, true}},
      {"IMAGEINFO", DG_IMAGE, DAT_IMAGEINFO, MSG_GET, 0, {false, false, false, true}},
  };
  for (const Row& row : rows) {
    for (int s = 0; s < 4; ++s) {
      const int state = 300 + 100 * s;
      SCOPED_TRACE(std::string(row.name) + " in state " + std::to_string(state));
      // The state is built anew for each pair of row and state, since triplets such as ENABLEDS or
      // ENDXFER move the source and would spoil the next check.
      reach(state);
      // An empty event queue answers TWCC_SEQERROR as well, which would look like a refusal by
      // state. One queued event keeps the two apart. In state 300 there is no window to click.
      if (row.dat == DAT_DEVICEEVENT && state >= 400) click(kScriptDeviceEvent, 1);
      // One zeroed buffer serves as the record of whichever triplet is sent. It must hold the
      // largest of them, TW_PALETTE8, whose 256 entries of four bytes alone take 1024.
      alignas(8) std::uint8_t data[2048] = {};
      TW_CAPABILITY* cap = reinterpret_cast<TW_CAPABILITY*>(data);
      // The container made for MSG_SET is remembered apart from cap->hContainer, so that the
      // clean-up can tell it from one the source returned.
      HGLOBAL mine = nullptr;
      if (row.dat == DAT_CAPABILITY) {
        cap->Cap = row.cap;
        cap->ConType = TWON_ONEVALUE;
        if (row.msg == MSG_SET) {
          mine = EncodeContainer(row.cap == CAP_INDICATORS
                                     ? CapContainer::OneValue(TWTY_BOOL, 1)
                                     : CapContainer::OneValue(TWTY_UINT16, TWUN_INCHES));
          cap->hContainer = mine;
        }
      }
      TW_UINT16 rc;
      TW_UINT16 cc;
      // Opening and closing cannot go through send() in the same way as the rest: the manager
      // keeps its own record of what is open, and the application object has to agree with it.
      if (row.dat == DAT_IDENTITY && row.msg == MSG_OPENDS) {
        if (state == 300) {
          TW_IDENTITY ds{};
          // 77 takes the place of the Id that the manager would have given. As the manager knows
          // nothing of this open, sourceOpen() stays false and condition() also goes to DS_Entry.
          ds.Id = 77;
          rc = module.entry(&app.identity(), DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &ds);
          cc = condition();
          // Opened behind the manager's back: close it the same way.
          EXPECT_EQ(module.entry(&app.identity(), DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &ds),
                    TWRC_SUCCESS);
        } else {
          TW_IDENTITY ds{};
          rc = app.toManager(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &ds);
          cc = app.managerCondition();
        }
      } else if (row.dat == DAT_IDENTITY && row.msg == MSG_CLOSEDS && state >= 400) {
        rc = app.closeSource();
        // After a successful close there is no open source left to ask, so the code is taken as
        // success. CLOSEDS in state 300 is handled by the last branch, which reaches DS_Entry
        // directly.
        cc = rc == TWRC_SUCCESS ? TW_UINT16(TWCC_SUCCESS) : condition();
      } else {
        rc = send(row.dg, row.dat, row.msg, data);
        cc = condition();
      }
      // A container returned by MSG_GET or MSG_RESET belongs to the application. The test of
      // row.dat comes first because for other triplets these bytes are not a handle, and the
      // comparison with mine avoids freeing one block twice.
      if (row.dat == DAT_CAPABILITY && cap->hContainer && cap->hContainer != mine)
        GlobalFree(cap->hContainer);
      if (row.dat == DAT_IMAGENATIVEXFER && rc == TWRC_XFERDONE) {
        // The transfer writes the handle of the DIB at the start of the data, and the receiver has
        // to free it.
        TW_HANDLE dib;
        std::memcpy(&dib, data, sizeof dib);
        GlobalFree(dib);
      }
      if (mine) GlobalFree(mine);
      // Accepted means no more than that the state was not the obstacle. The zeroed record may
      // still be refused for another reason, so the return code is not checked here.
      if (row.accepted[s]) {
        EXPECT_NE(cc, TWCC_SEQERROR) << "rc " << rc;
      } else {
        EXPECT_EQ(rc, TWRC_FAILURE);
        EXPECT_EQ(cc, TWCC_SEQERROR);
      }
    }
  }
  reach(300);
}

TEST_F(SourceStates, TransitionsOfOpenEnableDisableClose) {
  reach(400);
  EXPECT_EQ(app.enable(false), TWRC_SUCCESS);
  EXPECT_EQ(module.probe().state, 500);
  EXPECT_EQ(app.disable(), TWRC_SUCCESS);
  EXPECT_EQ(module.probe().state, 400);
  EXPECT_EQ(app.enable(true), TWRC_SUCCESS);
  EXPECT_TRUE(module.probe().visible);
  click(kScriptImageReady);
  EXPECT_EQ(module.probe().state, 600);
  TW_PENDINGXFERS pending{};
  // The 9 is there to be overwritten: a count of 0 afterwards shows that the source wrote its
  // answer. With nothing pending the source falls back to state 500, not to 600.
  pending.Count = 9;
  EXPECT_EQ(app.toSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  EXPECT_EQ(pending.Count, 0);
  EXPECT_EQ(module.probe().state, 500);
  EXPECT_EQ(app.disable(), TWRC_SUCCESS);
  EXPECT_FALSE(module.probe().visible);

  // The counters also hold earlier openings, so the close is measured as a difference between two
  // probes rather than by absolute numbers.
  const ScriptedProbe before = module.probe();
  ASSERT_EQ(app.closeSource(), TWRC_SUCCESS);
  const ScriptedProbe after = module.probe();
  EXPECT_EQ(after.state, 300);
  EXPECT_EQ(after.owner, 0u);
  EXPECT_FALSE(after.window);
  EXPECT_EQ(after.closeCalls, before.closeCalls + 1);
  EXPECT_EQ(after.lastCloseAction, 2) << "the window is told to free itself";
  EXPECT_EQ(after.windowsDestroyed, before.windowsDestroyed + 1);
  EXPECT_EQ(after.dialogHandles, 0);
  EXPECT_EQ(after.capabilities, before.capabilities) << "the containers stay after a close";
}

TEST_F(SourceStates, EnableWithoutUserInterfaceKeepsTheWindowHiddenAndDropsItsImage) {
  reach(400);
  module.giveImage();
  // Without this check the test could pass with no image ever having been there to drop.
  ASSERT_TRUE(module.probe().hasImage);
  ASSERT_EQ(app.enable(false), TWRC_SUCCESS);
  const ScriptedProbe p = module.probe();
  EXPECT_EQ(p.state, 500);
  EXPECT_FALSE(p.visible);
  EXPECT_FALSE(p.hasImage);
}

TEST_F(SourceStates, StatusIsClearedWhenRead) {
  reach(400);
  TW_UINT32 group = 0;
  // A failing DG_CONTROL triplet, then one that succeeds without a code.
  EXPECT_EQ(app.toSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &group), TWRC_FAILURE);
  TW_IDENTITY id{};
  EXPECT_EQ(app.toSource(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
  // A DG_CONTROL triplet that succeeds leaves the older code standing, so TWCC_SEQERROR from the
  // ENDXFER is still there after the identity was read. The first read then clears it for the
  // second.
  EXPECT_EQ(app.sourceCondition(), TWCC_SEQERROR);
  EXPECT_EQ(app.sourceCondition(), TWCC_SUCCESS);

  // A failing DG_IMAGE triplet, then a succeeding one: the entry resets it.
  TW_IMAGEINFO info{};
  EXPECT_EQ(app.toSource(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_FAILURE);
  TW_PALETTE8 palette{};
  EXPECT_EQ(app.toSource(DG_IMAGE, DAT_PALETTE8, MSG_SET, &palette), TWRC_SUCCESS);
  EXPECT_EQ(app.sourceCondition(), TWCC_SUCCESS);

  // Unsupported groups, data types and messages.
  EXPECT_EQ(app.toSource(DG_AUDIO, DAT_NULL, MSG_GET, &group), TWRC_FAILURE);
  EXPECT_EQ(app.sourceCondition(), TWCC_BADPROTOCOL);
  // DAT_EVENT is served with MSG_PROCESSEVENT, so its place in this list shows that the message
  // counts as well as the data type. Reading the condition in each pass keeps one code from
  // passing for the next.
  for (TW_UINT16 dat : {DAT_NULL, DAT_EVENT, DAT_PARENT, DAT_TWUNKIDENTITY, DAT_CUSTOMDSDATA,
                        DAT_FILESYSTEM, TW_UINT16(0x0555)}) {
    EXPECT_EQ(app.toSource(DG_CONTROL, dat, MSG_GET, &group), TWRC_FAILURE) << dat;
    EXPECT_EQ(app.sourceCondition(), TWCC_BADPROTOCOL) << dat;
  }
  TW_STATUS status{};
  EXPECT_EQ(app.toSource(DG_CONTROL, DAT_STATUS, MSG_SET, &status), TWRC_FAILURE);
  EXPECT_EQ(app.sourceCondition(), TWCC_BADPROTOCOL);
  EXPECT_EQ(app.toSource(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, &status), TWRC_FAILURE);
  EXPECT_EQ(app.sourceCondition(), TWCC_BADPROTOCOL);
  // Unsupported image descriptions fail without a condition code.
  EXPECT_EQ(app.toSource(DG_IMAGE, DAT_JPEGCOMPRESSION, MSG_GET, &status), TWRC_FAILURE);
  EXPECT_EQ(app.sourceCondition(), TWCC_SUCCESS);
  // DAT_XFERGROUP answers the image group.
  group = 0;
  EXPECT_EQ(app.toSource(DG_CONTROL, DAT_XFERGROUP, MSG_GET, &group), TWRC_SUCCESS);
  EXPECT_EQ(group, DG_IMAGE);
}

TEST_F(SourceStates, AnotherApplicationIsNotServed) {
  reach(400);
  Application other("Other");
  ASSERT_EQ(other.openManager(), TWRC_SUCCESS);
  // The manager passes the open on; the source answers that it is not for it.
  EXPECT_EQ(other.openSource(), TWRC_NOTDSEVENT);
  EXPECT_EQ(other.managerCondition(), TWCC_MAXCONNECTIONS);

  TW_UINT32 group = 0;
  // This failure is deliberate. It leaves TWCC_SEQERROR waiting for the owner, and the last check
  // shows that the other application's calls, even its MSG_GET of the status, neither read nor
  // cleared it.
  EXPECT_EQ(app.toSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &group), TWRC_FAILURE);
  TW_STATUS status{};
  EXPECT_EQ(module.entry(&other.identity(), DG_CONTROL, DAT_STATUS, MSG_GET, &status),
            TWRC_NOTDSEVENT);
  TW_USERINTERFACE ui{};
  EXPECT_EQ(module.entry(&other.identity(), DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui),
            TWRC_NOTDSEVENT);
  TW_EVENT event{};
  EXPECT_EQ(module.entry(&other.identity(), DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event),
            TWRC_NOTDSEVENT);
  EXPECT_EQ(module.probe().state, 400);
  EXPECT_EQ(app.sourceCondition(), TWCC_SEQERROR) << "the owner's condition is untouched";
}

TEST_F(SourceStates, ProcessEventOffersMessagesToTheSourceWindows) {
  reach(500);
  const ScriptedProbe p = module.probe();
  for (TW_HANDLE h : p.handles) {
    TW_WINDOWMSG m = WindowMessage(h, 0x0200);
    // The start value differs from MSG_NULL, so finding MSG_NULL afterwards proves that the source
    // wrote the field.
    TW_UINT16 twMessage = 0x1234;
    EXPECT_EQ(app.processEvent(&m, &twMessage), TWRC_DSEVENT);
    EXPECT_EQ(twMessage, MSG_NULL);
  }
  // The address of a local variable serves as a handle that belongs to none of the source's
  // windows.
  int other = 0;
  TW_WINDOWMSG m = WindowMessage(&other, 0x0200);
  TW_UINT16 twMessage = 0x1234;
  EXPECT_EQ(app.processEvent(&m, &twMessage), TWRC_NOTDSEVENT);
  EXPECT_EQ(twMessage, MSG_NULL);

  TW_EVENT event{};
  // A missing message inside a valid record is simply not an event for the source, while a missing
  // record is an error with TWCC_BADVALUE.
  event.pEvent = nullptr;
  event.TWMessage = 0x1234;
  EXPECT_EQ(app.toSource(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_NOTDSEVENT);
  EXPECT_EQ(event.TWMessage, MSG_NULL);
  EXPECT_EQ(app.toSource(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, nullptr), TWRC_FAILURE);
  EXPECT_EQ(app.sourceCondition(), TWCC_BADVALUE);
}

TEST_F(SourceStates, NotificationsReachTheApplicationThroughTheManager) {
  reach(500);
  // The window's handlers run inside DS_Entry (MSG_PROCESSEVENT) and call the
  // manager from there.
  EXPECT_EQ(click(kScriptCloseRequest), TWRC_DSEVENT);
  TW_UINT16 msg = MSG_NULL;
  ASSERT_TRUE(app.takeNotification(&msg));
  EXPECT_EQ(msg, MSG_CLOSEDSREQ);
  EXPECT_EQ(module.probe().state, 500);

  EXPECT_EQ(click(kScriptImageReady), TWRC_DSEVENT);
  ASSERT_TRUE(app.takeNotification(&msg));
  EXPECT_EQ(msg, MSG_XFERREADY);
  EXPECT_EQ(module.probe().state, 600);
  // Two clicks gave two notifications and nothing more.
  EXPECT_FALSE(app.takeNotification(&msg));
}

TEST_F(SourceStates, DeviceEventsAreQueuedUpToTen) {
  reach(400);
  // The wParam becomes the Event number of the queued record, so the numbers 1 to 11 show later
  // which events were kept and in what order.
  for (int i = 1; i <= 11; ++i) click(kScriptDeviceEvent, std::uintptr_t(i));
  EXPECT_EQ(module.probe().queuedEvents, 10);
  int notified = 0;
  TW_UINT16 msg = MSG_NULL;
  // Taking the notifications leaves the events in the queue; they are fetched one by one with
  // MSG_GET below.
  while (app.takeNotification(&msg)) {
    EXPECT_EQ(msg, MSG_DEVICEEVENT);
    ++notified;
  }
  EXPECT_EQ(notified, 10) << "the eleventh event is dropped without a message";
  for (int i = 1; i <= 10; ++i) {
    TW_DEVICEEVENT event{};
    ASSERT_EQ(app.toSource(DG_CONTROL, DAT_DEVICEEVENT, MSG_GET, &event), TWRC_SUCCESS);
    EXPECT_EQ(event.Event, TW_UINT32(i)) << "the oldest first";
    EXPECT_STREQ(event.DeviceName, "Quenfor Camera");
    EXPECT_EQ(event.BatteryPercentage, 42);
  }
  TW_DEVICEEVENT event{};
  // State 400 takes this triplet, so here TWCC_SEQERROR stands for the empty queue.
  EXPECT_EQ(app.toSource(DG_CONTROL, DAT_DEVICEEVENT, MSG_GET, &event), TWRC_FAILURE);
  EXPECT_EQ(app.sourceCondition(), TWCC_SEQERROR);
}

TEST_F(SourceStates, MissingOriginOrDataIsRefused) {
  reach(400);
  TW_IDENTITY id{};
  // The null origin is passed to DS_Entry directly, yet the code is kept where the owner can read
  // it.
  EXPECT_EQ(module.entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_FAILURE);
  EXPECT_EQ(app.sourceCondition(), TWCC_BADVALUE);
  struct Case {
    TW_UINT16 dat;
    TW_UINT16 msg;
  } cases[] = {{DAT_IDENTITY, MSG_GET},           {DAT_STATUS, MSG_GET},
               {DAT_CAPABILITY, MSG_GET},         {DAT_CAPABILITY, MSG_SET},
               {DAT_USERINTERFACE, MSG_ENABLEDS}, {DAT_PENDINGXFERS, MSG_GET},
               {DAT_XFERGROUP, MSG_GET}};
  for (const auto& c : cases) {
    EXPECT_EQ(app.toSource(DG_CONTROL, c.dat, c.msg, nullptr), TWRC_FAILURE) << c.dat;
    EXPECT_EQ(app.sourceCondition(), TWCC_BADVALUE) << c.dat;
  }
  EXPECT_EQ(module.probe().state, 400);
}

TEST_F(SourceStates, FailedOpenLeavesTheSourceUnowned) {
  // The three modes stop the open at different points, and after each the source must be as if
  // nothing had been tried. The same application tries again in the next pass, so a leftover owner
  // or window would show there too.
  const struct {
    int mode;
    TW_UINT16 condition;
  } cases[] = {{kWindowNotCreated, TWCC_LOWMEMORY},
               {kWindowThrowsOnCreate, TWCC_LOWMEMORY},
               {kWindowThrowsOnIdentity, TWCC_BUMMER}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    module.setWindowMode(c.mode);
    EXPECT_EQ(app.openSource(), TWRC_FAILURE);
    // The source is not open after the failure, so the code is asked of the manager.
    EXPECT_EQ(app.managerCondition(), c.condition);
    const ScriptedProbe p = module.probe();
    EXPECT_EQ(p.state, 300);
    EXPECT_EQ(p.owner, 0u);
    EXPECT_EQ(p.dsId, 0u) << "the identity is as it was";
    EXPECT_FALSE(p.window);
    EXPECT_EQ(p.dialogHandles, 0);
    // Equal counts cover both outcomes: no window was made, or one was made and destroyed again.
    EXPECT_EQ(p.windowsCreated, p.windowsDestroyed);
  }
  // Any application can open it now.
  module.setWindowMode(kWindowNormal);
  Application other("Other");
  ASSERT_EQ(other.openManager(), TWRC_SUCCESS);
  EXPECT_EQ(other.openSource(), TWRC_SUCCESS);
  EXPECT_EQ(module.probe().owner, other.identity().Id);
}

TEST_F(SourceStates, AnErrorInsideTheSourceDoesNotEscape) {
  reach(500);
  // The exception is caught within DS_Entry and turned into a return code. The source keeps its
  // state, so the application can still disable it in the usual way.
  EXPECT_EQ(click(kScriptThrow), TWRC_FAILURE);
  EXPECT_EQ(app.sourceCondition(), TWCC_BUMMER);
  EXPECT_EQ(module.probe().state, 500);
  EXPECT_EQ(app.disable(), TWRC_SUCCESS);
}

TEST_F(SourceStates, DialogHandleListStaysBoundedOverManyWindows) {
  for (int i = 0; i < 30; ++i) {
    // reach() closes the previous opening first. If closing left its handles in the list, the
    // count would go 3, 6, 9 instead of staying at 3.
    reach(400);
    EXPECT_EQ(module.probe().dialogHandles, 3);
  }
  // The window of the 30th opening still gets its messages.
  TW_WINDOWMSG m = WindowMessage(module.probe().handles[2], 0);
  EXPECT_EQ(app.processEvent(&m), TWRC_DSEVENT);
  reach(300);
  EXPECT_EQ(module.probe().dialogHandles, 0);
  EXPECT_EQ(module.probe().windowsCreated - module.probe().windowsDestroyed, 0);
}

TEST_F(SourceStates, EntryBeforeLoadAndAfterUnloadAnswersNotDsEvent) {
  reach(300);
  // State 300 is needed first, so that no window or owner exists when the module is detached.
  // After attach() the identity can be read without opening the source.
  module.detach();
  EXPECT_FALSE(module.probe().loaded);
  TW_IDENTITY id{};
  EXPECT_EQ(module.entry(&app.identity(), DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_NOTDSEVENT);
  module.attach();
  EXPECT_EQ(module.entry(&app.identity(), DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
  EXPECT_STREQ(id.ProductName, "Quenfor Camera");
}

}  // namespace
