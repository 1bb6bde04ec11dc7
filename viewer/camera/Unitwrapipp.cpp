/*
 * Shows a small window whose button loads a JPEG library, asks for its version record, writes the
 * answer to the memo and frees the library again. The module handle is a member, so a library that
 * stayed loaded after a failed lookup is reused by the next click.
 */
#include "viewer/camera/Unitwrapipp.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>
#include <string>

#include "viewer/frame/Memo.h"

TWrapIpp* WrapIpp = nullptr;

namespace {
extern "C" {
using FnLibVersion = const IppLibraryVersion* (*)();
}
// Turns a null pointer into an empty text, because building a std::string from null is undefined.
std::string Text(const char* s) {
  return s ? s : "";
}
}  // namespace

TWrapIpp::TWrapIpp(QWidget* parent) : QWidget(parent) {
  setObjectName("WrapIpp");
  setWindowTitle("WrapIpp");
  setWindowFlags(Qt::Window);
  auto* layout = new QVBoxLayout(this);
  BitBtnJPEG = new QPushButton("Intel JPEG", this);
  BitBtnJPEG->setObjectName("BitBtnJPEG");
  Memo1 = new TMemo(this);
  Memo1->setObjectName("Memo1");
  Memo1->OnDblClick = [this] { Memo1DblClick(); };
  layout->addWidget(BitBtnJPEG);
  layout->addWidget(Memo1);
  QObject::connect(BitBtnJPEG, &QPushButton::clicked, [this] { BitBtnJPEGClick(); });
  FormCreate();
}

void TWrapIpp::FormCreate() {
  Memo1->Clear();
}

void TWrapIpp::Memo1DblClick() {
  Memo1->Clear();
}

void TWrapIpp::BitBtnJPEGClick() {
  if (!module_) {
    module_ = LoadLibraryA("ippjpx");
    if (!module_) {
      Memo1->Add("DLL ippjpx: Not loaded...");
      return;
    }
    Memo1->Add("DLL ippjpx: Loaded......");
  }
  auto fn = reinterpret_cast<FnLibVersion>(GetProcAddress(module_, "ippjGetLibVersion"));
  if (!fn) {
    Memo1->Add("DLL ippjpx: ippjGetLibVersion pointer failed.");
    return;
  }
  Memo1->Add("DLL ippjpx: ippjGetLibVersion pointer ok.");
  if (const IppLibraryVersion* v = fn()) {
    Memo1->Add("File: '" + Text(v->Name) + "' Ver: '" + Text(v->Version) + "' Bld: '" +
               Text(v->BuildDate) + "'");
    // The four characters need not end in a zero, so the length is limited to the array.
    Memo1->Add(std::string(v->targetCpu, strnlen(v->targetCpu, 4)));
  }
  FreeLibrary(module_);
  // Cleared so that the next click loads the library afresh instead of using a freed handle.
  module_ = nullptr;
  Memo1->Add("DLL ippjpx: Unloaded...");
}
