#include "viewer/frame/Unitforms.h"

#include "viewer/camera/Unitframecallback.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Unitapplicationinfo.h"
#include "viewer/frame/Unitbanner4.h"
#include "viewer/frame/Unitcpuloadthread.h"
#include "viewer/frame/Unitlockapp.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitpreviewthread.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/Unitselectcamera.h"
#include "viewer/frame/Unitwindows.h"
#include "viewer/still/Unitdatadicom.h"
#include "viewer/still/Unitdicom.h"
#include "viewer/still/Unitsavequality.h"
#include "viewer/still/Unitworkingjpeg2000.h"
#include "viewer/still/Unitwrapsaj2k.h"

void CreateViewerForms(int argc, const char* const* argv) {
  FormMain = new TFormMain;
  FormMain->FormCreate(argc, argv);
  FormApplicationInfo = new TFormApplicationInfo;
  WrapBrcam = new TWrapBrcam;
  FormRegistry = new TFormRegistry;
  WrapSAJ2k = new TWrapSAJ2k;
  FormSaveQuality = new TFormSaveQuality;
  FormWorkingJPEG2000 = new TFormWorkingJPEG2000;
  FormDICOM = new TFormDICOM;
  FormDataDICOM = new TFormDataDICOM;
  FormSelectCamera = new TFormSelectCamera;
  FormBanner4 = new TFormBanner4;
  FormWindows = new TFormWindows;
  FormLockApp = new TFormLockApp;
  // The DICOM files carry the open camera's identity.
  DicomCameraSerialNumber = [] {
    return FormMain ? std::uint32_t(FormMain->CameraSerialNumber()) : 0u;
  };
  DicomCameraModelText = [] { return CameraModelText; };
  FormMain->show();
}

void DestroyViewerForms() {
  if (FormMain) FormMain->StopThreads();
  DicomCameraSerialNumber = nullptr;
  DicomCameraModelText = nullptr;
  delete FormLockApp;
  FormLockApp = nullptr;
  delete FormWindows;
  FormWindows = nullptr;
  delete FormBanner4;
  FormBanner4 = nullptr;
  delete FormSelectCamera;
  FormSelectCamera = nullptr;
  delete FormDataDICOM;
  FormDataDICOM = nullptr;
  delete FormDICOM;
  FormDICOM = nullptr;
  delete FormWorkingJPEG2000;
  FormWorkingJPEG2000 = nullptr;
  delete FormSaveQuality;
  FormSaveQuality = nullptr;
  delete WrapSAJ2k;
  WrapSAJ2k = nullptr;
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
  LastSoundKind = 0;
  PausedByMinimize = false;
  HomeKeyCount = 0;
  PreviewPausedForMdi = false;
  SavedWindowTop = SavedWindowHeight = SavedWindowLeft = SavedWindowWidth = 0;
  CpuLoadPercent.store(0);
  LiveFrame.EnableBlackFrameCompensation.store(false);
  LiveFrame.EnableShadingCorrection.store(false);
  LiveFrame.ShadeCorrectLiveFrames.store(true);
  LiveFrame.FrameAverageCount.store(1);
  LiveFrame.SoftwareBinning.store(-1);
  LiveFrame.PublishCorrection(nullptr);
  ResetWrapBrcamState();
}
