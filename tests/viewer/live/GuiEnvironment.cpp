// A GUI application for the whole test program (fonts, painting).
#include <gtest/gtest.h>

#include <QGuiApplication>

namespace {

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so these
    // must outlive SetUp.
    static int argc = 1;
    static char name[] = "test_viewer_live";
    static char* argv[] = {name, nullptr};
    app_ = new QGuiApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QGuiApplication* app_ = nullptr;
};

// googletest takes ownership of the registered environment and deletes it.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace
