# Per-frame paths of the live view: the frame callback and its corrections,
# the raw lookup tables, the histogram's sampling, the binning filters and
# focus measure, live rendering, the image renderer, stream states, the
# sensor format, and the time text of the renderer's stamps and the clock.
# Needs the colour kernels (imaging/) for the direct RGB conversion.
if(TARGET quenfor_colour_kernels)
  quenfor_find_qt()
  add_library(quenfor_viewer_live STATIC
    ${CMAKE_CURRENT_LIST_DIR}/camera/Histogramdata.cpp
    ${CMAKE_CURRENT_LIST_DIR}/camera/Unitframecallback.cpp
    ${CMAKE_CURRENT_LIST_DIR}/camera/Unitrawfilters.cpp
    ${CMAKE_CURRENT_LIST_DIR}/camera/Unitliverender.cpp
    ${CMAKE_CURRENT_LIST_DIR}/camera/Unitstreamformat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame/Timetext.cpp
    ${CMAKE_CURRENT_LIST_DIR}/still/Unitimagerenderer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/still/Unitrawlut.cpp
  )
  target_link_libraries(quenfor_viewer_live
    PUBLIC quenfor_options
    PRIVATE quenfor_colour_kernels Qt6::Gui)
  # The per-sample loops rely on the loop vectoriser.
  quenfor_fast_loops(quenfor_viewer_live)
else()
  message(STATUS "quenfor_viewer_live: imaging not in this build, left out")
endif()
quenfor_unity(quenfor_viewer_live)
