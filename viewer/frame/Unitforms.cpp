#include "viewer/frame/Unitforms.h"

#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Unitapplicationinfo.h"
#include "viewer/frame/Unitbanner4.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitpreviewthread.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/Unitselectcamera.h"
#include "viewer/frame/Unitwindows.h"

void CreateViewerForms(int argc, const char* const* argv) {
  FormMain = new TFormMain;
  FormMain->FormCreate(argc, argv);
  FormApplicationInfo = new TFormApplicationInfo;
  WrapBrcam = new TWrapBrcam;
  FormRegistry = new TFormRegistry;
  FormSelectCamera = new TFormSelectCamera;
  FormBanner4 = new TFormBanner4;
  FormMain->show();
}

void DestroyViewerForms() {
  if (FormMain) FormMain->StopThreads();
  delete FormBanner4;
  FormBanner4 = nullptr;
  delete FormSelectCamera;
  FormSelectCamera = nullptr;
  delete FormRegistry;
  FormRegistry = nullptr;
  delete WrapBrcam;
  WrapBrcam = nullptr;
  delete FormApplicationInfo;
  FormApplicationInfo = nullptr;
  delete FormMain;
  FormMain = nullptr;
}

void ResetViewerModuleState() {
  ShowBanner = true;
  InstallDir.reset();
  CameraModelText.clear();
  StartupComplete = false;
  ImageWidth = 640;
  ImageHeight = 480;
  CameraModelId = 0;
  MonoCamera = false;
  AutoExposureSupported = true;
  RunCount = 0;
  StreamMode = 0;
  LightFrequency = 50;
  CameraCorrectionMatrix = -1;
  StreamingCallbackId = -1;
  FrameProcessingPaused.store(false);
  ApplicationTerminateRequested = false;
  PreviewPending.store(0);
  BannerProgress = 0;
  BannerTwainOff = false;
  BannerProductShown = false;
  ResetWrapBrcamState();
}
