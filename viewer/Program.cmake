# The viewer program. The GUI units of the frame (all but the settings store and
# profiles, which are in quenfor_viewer_frame) and of the camera binding form a
# static library that the program and the tests link.
quenfor_find_qt()
find_package(Threads REQUIRED)

add_library(quenfor_viewer_gui STATIC
  frame/Application.cpp
  frame/Buildstamp.cpp
  frame/Factorybackup.cpp
  frame/Laterforms.cpp
  frame/Memo.cpp
  frame/Numbertext.cpp
  frame/Semaphore.cpp
  frame/Statusbar.cpp
  frame/Unitabout.cpp
  frame/Unitapplicationinfo.cpp
  frame/Unitbanner4.cpp
  frame/Buttonbar.cpp
  frame/Performancegraph.cpp
  frame/Toolicons.cpp
  frame/Unitcpuloadthread.cpp
  frame/Unitlockapp.cpp
  frame/Unitmaincommands.cpp
  frame/Unitmaintoolbars.cpp
  frame/Unitforms.cpp
  frame/Unitmain.cpp
  frame/Unitmainpending.cpp
  frame/Unitmainstartup.cpp
  frame/Unitpreviewthread.cpp
  frame/Unitselectcamera.cpp
  frame/Unitwindows.cpp
  frame/Unitworkerthread.cpp
  camera/Devicewatch.cpp
  camera/Correctionfile.cpp
  camera/Panelpreview.cpp
  camera/Unitmaincorrections.cpp
  camera/Unitmainmouse.cpp
  camera/Unitmaincamera.cpp
  camera/Unitmainlive.cpp
  camera/Unitwrapbrcam.cpp
)
target_link_libraries(quenfor_viewer_gui
  PUBLIC quenfor_options quenfor_viewer_frame quenfor_vcl quenfor_win quenfor_registry
         quenfor_sysinfo quenfor_sound quenfor_sensorshift quenfor_viewer_still_files Qt6::Widgets
         Threads::Threads)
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
