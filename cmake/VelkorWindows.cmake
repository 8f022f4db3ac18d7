# What the Windows build adds to a program: the icon and version information
# as resources. Nothing elsewhere.

if(WIN32)
  # One folder, as Windows programs are laid out: the programs beside the
  # DLLs they load, which Windows looks for there first.
  set(CMAKE_INSTALL_BINDIR .)
  enable_language(RC)
endif()
#
# velkor_windows_resources(target "description")
function(velkor_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(VELKOR_RC_NAME ${target})
  set(VELKOR_RC_DESCRIPTION "${description}")
  set(VELKOR_RC_ICON "${PROJECT_SOURCE_DIR}/assets/icon.ico")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/velkor.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS "${VELKOR_RC_ICON}")
endfunction()
