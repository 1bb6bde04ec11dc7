// The dialog layer in a process that has no application object (command-line
// tools, library tests): nothing is shown, nothing blocks.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/vcl/Dialogs.h"

// A box with only OK answers OK. Where there is a choice the answer is Cancel if the box offers
// it, otherwise No; extra icon or topmost flags do not change this.
TEST(VclWithoutApplication, BoxesGiveTheCautiousAnswer) {
  struct Case {
    UINT flags;
    int answer;
  };
  const Case cases[] = {
      {vcl::MB_OK | vcl::MB_ICONERROR, vcl::IDOK},
      {vcl::MB_OKCANCEL, vcl::IDCANCEL},
      {vcl::MB_YESNO | vcl::MB_ICONQUESTION | vcl::MB_TOPMOST, vcl::IDNO},
      {vcl::MB_YESNOCANCEL, vcl::IDCANCEL},
  };
  for (const auto& c : cases) EXPECT_EQ(vcl::MessageBox("text", " QvxView ", c.flags), c.answer);
  // A refused dialog must leave the caller's value and file name as they were.
  std::string value = "kept";
  EXPECT_FALSE(vcl::InputQuery("Caption", "Prompt", value));
  EXPECT_EQ(value, "kept");
  vcl::FileDialog dialog;
  dialog.fileName = "Profile.qvx";
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(dialog.fileName, "Profile.qvx");
  vcl::FontDialog font;
  EXPECT_FALSE(font.Execute());
  vcl::ColorDialog colour;
  EXPECT_FALSE(colour.Execute());
  vcl::ShowMessage("shown on stderr");
}

// Without an event loop a queued call would never run, so both run before returning, and an
// exception passes straight to the caller.
TEST(VclWithoutApplication, SynchronizeAndQueueRunAtOnce) {
  int calls = 0;
  vcl::Synchronize([&] { ++calls; });
  vcl::Queue([&] { ++calls; });
  EXPECT_EQ(calls, 2);
  EXPECT_THROW(vcl::Synchronize([] { throw std::runtime_error("x"); }), std::runtime_error);
}

TEST(VclWithoutApplication, ResponderAnswersOnAnyThread) {
  vcl::InstallResponder({});
  int fromThread = 0;
  // The join comes before fromThread is read, so the plain int needs no lock. The empty responder
  // answers Yes here, where the same box without one gives No.
  std::thread([&] {
    fromThread = vcl::MessageBox("Continue?", " QvxView ", vcl::MB_YESNO | vcl::MB_ICONQUESTION);
  }).join();
  EXPECT_EQ(fromThread, vcl::IDYES);
  ASSERT_EQ(vcl::RecordedMessages().size(), 1u);
  EXPECT_EQ(vcl::RecordedMessages()[0].text, "Continue?");
  // The responder is process-wide; left installed, it would change the answers other tests here
  // expect.
  vcl::RemoveResponder();
  EXPECT_FALSE(vcl::ResponderInstalled());
}
