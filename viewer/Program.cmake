# The viewer program. The GUI units of the frame (all but the settings store and
# profiles, which are in quenfor_viewer_frame) and of the camera binding form a
# static library that the program and the tests link.
quenfor_find_qt(Charts PrintSupport)
find_package(Threads REQUIRED)

# The version the about box shows.
set(QUENFOR_VIEWER_VERSION "1.11" CACHE STRING "Version text of the viewer")

add_library(quenfor_viewer_gui STATIC
  frame/Application.cpp
  frame/Buildstamp.cpp
  frame/Closesignals.cpp
  frame/Factorybackup.cpp
  frame/Laterforms.cpp
  frame/Memo.cpp
  frame/Numbertext.cpp
  frame/Semaphore.cpp
  frame/Statusbar.cpp
  frame/Unitabout.cpp
  frame/Unitaboutquenfor.cpp
  frame/Unitalgorithms.cpp
  frame/Unitapplicationinfo.cpp
  frame/Unitbanner4.cpp
  frame/Buttonbar.cpp
  frame/Performancegraph.cpp
  frame/Toolicons.cpp
  frame/Unitcpuloadthread.cpp
  frame/Unitlockapp.cpp
  frame/Unitmaincommands.cpp
  frame/ViewerMenus.cpp
  frame/Unitmaintoolbars.cpp
  frame/Unitdownloadongoing.cpp
  frame/Unitforms.cpp
  frame/Unitfounder.cpp
  frame/Unitinfo.cpp
  frame/Unitmain.cpp
  frame/Unitmainsmallwindows.cpp
  frame/Unitmainstartup.cpp
  frame/Unitmaintwain.cpp
  frame/Unitminigui.cpp
  frame/Unitpixelbinning.cpp
  frame/Unitpreviewthread.cpp
  frame/Unitselectcamera.cpp
  frame/Unitshortref.cpp
  frame/Unitstatictext.cpp
  frame/Unitsupport.cpp
  frame/Unittextout.cpp
  frame/Unitwindows.cpp
  frame/Unitwmcopy.cpp
  frame/Unitworkerthread.cpp
  camera/Cameracontrols.cpp
  camera/Camerasettings.cpp
  camera/Camerawindows.cpp
  camera/Devicewatch.cpp
  camera/Correctionfile.cpp
  camera/Panelpreview.cpp
  camera/Unitmaincorrections.cpp
  camera/Unitmainmouse.cpp
  camera/Unitcm.cpp
  camera/Unitgainrgb.cpp
  camera/Unithistogram.cpp
  camera/Unitmaincamera.cpp
  camera/Unitmainfloat.cpp
  camera/Unitmainexposure.cpp
  camera/Unitmainlive.cpp
  camera/Unitmainproperties.cpp
  camera/Unitmaincalibration.cpp
  camera/Unitmainwhitebalance.cpp
  camera/Unitsnapshot.cpp
  camera/Unitwrapbrcam.cpp
  camera/Unitwrapbrcampanel.cpp
  camera/Unitwrapipp.cpp
  camera/Unitwrapqvdll.cpp
  camera/Unitwrapbrcamhighres.cpp
  still/Capturemodes.cpp
  still/Stilllaterforms.cpp
  still/Unitbrightnessandcontrast.cpp
  still/Unitcolorcorrection.cpp
  still/Unitcom.cpp
  still/Unitmaincapture.cpp
  still/Unitmainoptics.cpp
  still/Unitmainsnapshot.cpp
  still/Unitmainstage.cpp
  still/Unitftp.cpp
  still/UnitMarloExt.cpp
  still/Unitmagnificationcalibration.cpp
  still/Unitprintimage.cpp
  still/Unitremotefilename.cpp
  still/Unitsteppermotorcontrol.cpp
  service/Calibrationimage.cpp
  service/Unitcameraserialno.cpp
  service/Uniteeprom.cpp
  service/Uniteepromreport.cpp
  service/Uniteepromscheme.cpp
  service/Unitlowlevelregisterstuff.cpp
  service/Unitsuperimagecalibration.cpp
  still/Unitsuperimage.cpp
  still/Unitsuperimagefiles.cpp
  still/Unitfiltertest.cpp
  still/Unitsuperimageprocessing.cpp
  still/Unitsuperimagestamps.cpp
  still/Unitvideocapture.cpp
  service/Autocalibrationlinks.cpp
  service/Unitautocalibration.cpp
)
set_source_files_properties(frame/Buildstamp.cpp PROPERTIES
  COMPILE_DEFINITIONS "QUENFOR_VIEWER_VERSION=\"${QUENFOR_VIEWER_VERSION}\"")
target_link_libraries(quenfor_viewer_gui
  PUBLIC quenfor_options quenfor_viewer_frame quenfor_vcl quenfor_win quenfor_registry
         quenfor_sysinfo quenfor_sound quenfor_sensorshift quenfor_viewer_still_files quenfor_common
         quenfor_messaging quenfor_avifile quenfor_printing quenfor_ftp quenfor_secrets
         quenfor_ports quenfor_still_kernels Qt6::Widgets Qt6::Charts Qt6::PrintSupport
         Threads::Threads)
quenfor_use_pch(quenfor_viewer_gui qt)
quenfor_unity(quenfor_viewer_gui)
# The tool-button pictures, built into the program (ToolIcon initialises them).
file(GLOB quenfor_viewer_icons CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/icons/*.svg)
set(qrc "<RCC><qresource prefix=\"/icons\">\n")
foreach(icon IN LISTS quenfor_viewer_icons)
  get_filename_component(alias ${icon} NAME)
  string(APPEND qrc "  <file alias=\"${alias}\">${icon}</file>\n")
endforeach()
string(APPEND qrc "</qresource></RCC>\n")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/viewer_icons.qrc CONTENT "${qrc}")
qt_add_resources(quenfor_viewer_icon_sources ${CMAKE_CURRENT_BINARY_DIR}/viewer_icons.qrc)
target_sources(quenfor_viewer_gui PRIVATE ${quenfor_viewer_icon_sources})
if(TARGET quenfor_viewer_live)
  target_link_libraries(quenfor_viewer_gui PUBLIC quenfor_viewer_live)
endif()

# Device arrivals and removals of real cameras come from udev when it is there.
find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(UDEV IMPORTED_TARGET libudev)
endif()
if(UDEV_FOUND)
  target_compile_definitions(quenfor_viewer_gui PRIVATE QUENFOR_HAVE_UDEV)
  target_link_libraries(quenfor_viewer_gui PRIVATE PkgConfig::UDEV)
endif()

add_executable(quenfor-viewer main.cpp)
target_link_libraries(quenfor-viewer PRIVATE quenfor_viewer_gui)
# The camera library is loaded by name at run time; build it (and the device
# library it uses) beside the program.
foreach(library qvcamapi brcamapi)
  if(TARGET ${library})
    add_dependencies(quenfor-viewer ${library})
  endif()
endforeach()

# The installation folder's files: the build tree holds them in data/ beside bin/.
file(GLOB_RECURSE quenfor_data_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/data
     ${CMAKE_SOURCE_DIR}/data/*)
foreach(file IN LISTS quenfor_data_files)
  configure_file(${CMAKE_SOURCE_DIR}/data/${file} ${CMAKE_BINARY_DIR}/data/${file} COPYONLY)
endforeach()
