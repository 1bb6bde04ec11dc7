/*
 * Builds the viewer's windows and library wrappers in one fixed sequence, takes them down again
 * and resets the module values for another run in the same process. The global pointers are the
 * shared state: creation fills them and destruction deletes the objects and sets the pointers back
 * to null. FormMain comes first because it is handed to several later windows and goes last for
 * the same reason. Creation also installs hooks through which other units reach the calibration
 * dialog and the camera's identity. A repeated run needs the order create, destroy, reset, create.
 */
#include "viewer/frame/Unitforms.h"

#include "viewer/camera/Unitframecallback.h"
#include "viewer/camera/Unitcm.h"
#include "viewer/camera/Unitgainrgb.h"
#include "viewer/camera/Unithistogram.h"
#include "viewer/camera/Unitmainfloat.h"
#include "viewer/camera/Unitsnapshot.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/camera/Unitwrapipp.h"
#include "viewer/camera/Unitwrapqvdll.h"
#include "viewer/frame/Unitaboutquenfor.h"
#include "viewer/frame/Unitalgorithms.h"
#include "viewer/frame/Unitapplicationinfo.h"
#include "viewer/frame/Unitbanner4.h"
#include "viewer/frame/Eventsound.h"
#include "viewer/frame/Unitcpuloadthread.h"
#include "viewer/frame/Unitlockapp.h"
#include "viewer/frame/Unitdownloadongoing.h"
#include "viewer/frame/Unitfounder.h"
#include "viewer/frame/Unitinfo.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitminigui.h"
#include "viewer/frame/Unitpixelbinning.h"
#include "viewer/frame/Unitpreviewthread.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/Unitselectcamera.h"
#include "viewer/frame/Unitshortref.h"
#include "viewer/frame/Unitstatictext.h"
#include "viewer/frame/Unitsupport.h"
#include "viewer/frame/Unittextout.h"
#include "viewer/frame/Unitwindows.h"
#include "viewer/frame/Unitwmcopy.h"
#include "viewer/service/Unitautocalibration.h"
#include "viewer/still/Unitdatadicom.h"
#include "viewer/still/Unitdicom.h"
#include "viewer/still/Unitfiltertest.h"
#include "viewer/still/Unitcom.h"
#include "viewer/still/Unitsavequality.h"
#include "viewer/still/UnitMarloExt.h"
#include "viewer/still/Unitbrightnessandcontrast.h"
#include "viewer/still/Unitcolorcorrection.h"
#include "viewer/still/Unitftp.h"
#include "viewer/still/Unitmagnificationcalibration.h"
#include "viewer/still/Unitprintimage.h"
#include "viewer/still/Unitremotefilename.h"
#include "viewer/still/Unitsuperimage.h"
#include "viewer/still/Unitsteppermotorcontrol.h"
#include "viewer/still/Unitvideocapture.h"
#include "viewer/still/Unitworkingjpeg2000.h"
#include "viewer/still/Unitwrapsaj2k.h"
#include "viewer/service/Unitcameraserialno.h"
#include "viewer/service/Uniteeprom.h"
#include "viewer/service/Unitlowlevelregisterstuff.h"

// A second call needs DestroyViewerForms first, because the assignments below overwrite the global
// pointers without deleting what they held.
void CreateViewerForms(int argc, const char* const* argv) {
  // The binning mode as the program loads; a stored mode the settings load does
  // not know leaves it so.
  LiveFrame.SoftwareBinning.store(1);
  // Every window once, in the start-up's fixed order. The about box's twin has
  // only class functions, the sub-pixel window's operations are free functions
  // of the sensor-shift library and the print job's abort dialog is made by
  // each job: none of the three is created here.
  FormMain = new TFormMain;
  // FormCreate is a separate call so that the global FormMain is already set while it runs. It
  // starts the threads and loads the settings before the other windows exist, so code reached from
  // it has to cope with null form pointers, as CloseCamera does with WrapBrcam.
  FormMain->FormCreate(argc, argv);
  FormApplicationInfo = new TFormApplicationInfo;
  WrapBrcam = new TWrapBrcam;
  FormRegistry = new TFormRegistry;
  FormStepperMotorControl = new TFormStepperMotorControl;
  FormCOM = new TFormCOM;
  FormWindows = new TFormWindows;
  FormEEPROM = new TFormEEPROM;
  FormAutoCalibration = new TFormAutoCalibration;
  FormLowLevelRegisterStuff = new TFormLowLevelRegisterStuff;
  FormFilterTest = new TFormFilterTest;
  FormSuperImage = new TFormSuperImage;
  WrapIpp = new TWrapIpp;
  WrapSAJ2k = new TWrapSAJ2k;
  FormSaveQuality = new TFormSaveQuality;
  WrapQvDLL = new TWrapQvDLL;
  FormFTP = new TFormFTP;
  FormBrightnessAndContrast = new TFormBrightnessAndContrast;
  FormColorCorrection = new TFormColorCorrection(FormMain);
  FormRemoteFileName = new TFormRemoteFileName;
  FormAboutQuenfor = new TFormAboutQuenfor;
  FormIrregular = new TFormIrregular;
  FormWorkingJPEG2000 = new TFormWorkingJPEG2000;
  FormMainFloat = new TFormMainFloat(FormMain);
  FormLockApp = new TFormLockApp;
  FormShortReference = new TFormShortReference;
  FormCameraSerialNo = new TFormCameraSerialNo;
  FormPrintImage = new TFormPrintImage;
  FormFloatGainRGB = new TFormFloatGainRGB(FormMain);
  FormCountrySelection = new TFormCountrySelection;
  FormVideoCapture = new TFormVideoCapture(FormMain);
  FormPixelBinning = new TFormPixelBinning;
  FormDICOM = new TFormDICOM;
  FormDataDICOM = new TFormDataDICOM;
  FormInfo = new TFormInfo;
  FormTextOut = new TFormTextOut;
  // The one window that may already exist at this point; the check keeps an earlier instance
  // instead of making a second.
  if (!FormWM_COPY) FormWM_COPY = new TFormWM_COPY(FormMain);
  FormMagnificationCalibration = new TFormMagnificationCalibration(FormMain);
  // The hook reads the global pointer when it is called, not now. After DestroyViewerForms it
  // therefore answers 2 without touching a deleted window.
  RunMagnificationCalibrationDialog = [] {
    return FormMagnificationCalibration ? FormMagnificationCalibration->ShowModal() : 2;
  };
  FormStaticText = new TFormStaticText;
  FormDownloadOngoing = new TFormDownloadOngoing;
  FormFounder = new TFormFounder;
  FormMarloExt = new TFormMarloExt;
  FormSelectCamera = new TFormSelectCamera;
  FormBanner4 = new TFormBanner4;
  FormAlgorithms = new TFormAlgorithms;
  FormCM = new TFormCM(FormMain);
  FormSnapshot = new TFormSnapshot(FormMain);
  FormHistogram = new TFormHistogram(FormMain);
  // The DICOM files carry the open camera's identity.
  DicomCameraSerialNumber = [] {
    // Serial number 0 stands in when there is no main window to ask.
    return FormMain ? std::uint32_t(FormMain->CameraSerialNumber()) : 0u;
  };
  // The text is read at each call, so a camera opened later is reported with its own model.
  DicomCameraModelText = [] { return CameraModelText; };
  // Started by another program, the window leaves it the focus.
  const TStartShow startShow = CommandLineStartShow(argc, argv);
  // The attribute has to be set before the window is shown. It is taken back after the show below,
  // so that later shows activate the window as usual.
  FormMain->setAttribute(Qt::WA_ShowWithoutActivating, startShow != TStartShow::Normal);
  if (startShow == TStartShow::MinimizedNoActivate)
    FormMain->showMinimized();
  else
    FormMain->show();
  FormMain->setAttribute(Qt::WA_ShowWithoutActivating, false);
}

// May also run when nothing was created: the main window is checked first, and deleting a null
// pointer does nothing.
void DestroyViewerForms() {
  // The camera goes first, then the threads, then the windows: no frame
  // callback may run once the threads or the windows are gone.
  if (FormMain) {
    FormMain->ReleaseCamera();
    // StopThreads still runs hand-overs posted by the threads, and those may use the windows, so
    // it has to come before the first delete.
    FormMain->StopThreads();
  }
  DicomCameraSerialNumber = nullptr;
  DicomCameraModelText = nullptr;
  delete FormFilterTest;
  FormFilterTest = nullptr;
  // The sound player goes with the windows, before the application object.
  SetEventSoundPlayer(nullptr);
  delete FormLockApp;
  FormLockApp = nullptr;
  delete FormWindows;
  FormWindows = nullptr;
  delete FormSuperImage;
  FormSuperImage = nullptr;
  // Taking the pointer by reference sets the global itself to null, so later checks such as "if
  // (FormMain)" see that the window is gone.
  auto destroy = [](auto*& form) {
    delete form;
    form = nullptr;
  };
  destroy(FormColorCorrection);
  destroy(FormBrightnessAndContrast);
  destroy(FormMarloExt);
  destroy(FormMagnificationCalibration);
  destroy(FormRemoteFileName);
  destroy(FormFTP);
  destroy(FormPrintImage);
  destroy(FormVideoCapture);
  destroy(FormHistogram);
  destroy(FormSnapshot);
  // Just the pointer is cleared. Qt deletes a child together with its parent, so the object itself
  // goes when FormMain is deleted below; a delete here as well would be a needless second path.
  FormWM_COPY = nullptr;  // a child of the main window
  destroy(FormCM);
  destroy(FormAlgorithms);
  delete FormBanner4;
  FormBanner4 = nullptr;
  delete FormSelectCamera;
  FormSelectCamera = nullptr;
  destroy(FormFounder);
  destroy(FormAutoCalibration);
  destroy(FormDownloadOngoing);
  destroy(FormStaticText);
  destroy(FormTextOut);
  destroy(FormInfo);
  delete FormDataDICOM;
  FormDataDICOM = nullptr;
  delete FormDICOM;
  FormDICOM = nullptr;
  destroy(FormPixelBinning);
  destroy(FormCountrySelection);
  destroy(FormFloatGainRGB);
  destroy(FormCameraSerialNo);
  destroy(FormShortReference);
  destroy(FormMainFloat);
  delete FormWorkingJPEG2000;
  FormWorkingJPEG2000 = nullptr;
  destroy(FormIrregular);
  destroy(FormAboutQuenfor);
  destroy(WrapQvDLL);
  delete FormSaveQuality;
  FormSaveQuality = nullptr;
  delete WrapSAJ2k;
  WrapSAJ2k = nullptr;
  destroy(WrapIpp);
  destroy(FormLowLevelRegisterStuff);
  destroy(FormEEPROM);
  destroy(FormCOM);
  destroy(FormStepperMotorControl);
  delete FormRegistry;
  FormRegistry = nullptr;
  delete WrapBrcam;
  WrapBrcam = nullptr;
  delete FormApplicationInfo;
  FormApplicationInfo = nullptr;
  // The destructor calls StopThreads once more; with the thread pointers already null it finds
  // nothing to wait for.
  delete FormMain;
  FormMain = nullptr;
  // Comes last, when the threads have been stopped and the windows that work with the image
  // buffers are gone. The next settings load allocates the buffers again.
  ReleaseLargeBuffers();
}

// Call it after DestroyViewerForms. The values repeat the initialisers at the definitions, as in
// Unitmain.cpp, so a changed initial value has to be changed here too.
void ResetViewerModuleState() {
  ShowBanner = true;
  // An empty value makes InstallationDataFile look the folder up itself until FormCreate sets it
  // again.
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
  ApplicationClosing = false;
  PreviewPending.store(0);
  RenderRawWidth = 0;
  RenderRawHeight = 0;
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
  // This is the value before start-up; CreateViewerForms replaces it with 1 as its first step.
  LiveFrame.SoftwareBinning.store(-1);
  LiveFrame.PublishCorrection(nullptr);
  ResetWrapBrcamState();
  ResetCaptureState();
  ResetCameraSettingsState();
  ResetCameraWindowsState();
  ResetEepromModuleState();
  ResetRegisterToolState();
  ResetOpticsState();
}
