# The Windows packages: an NSIS installer and a portable zip of the same
# folder, made by CPack. No windeployqt exists for the cross-built Qt, so the
# folder's runtime files are listed here, in this one place; the package test
# (tests/windows/check-package.sh) checks with objdump that they are all a
# program of the folder needs besides Windows' own DLLs.

# What the programs load from Qt: its libraries, and the plugins Qt loads at
# run time (the window system, the native style, the splash JPEG and ICO).
set(VELKOR_QT_DLLS Core Gui Widgets Network SerialPort Charts)
set(VELKOR_QT_PLUGINS platforms/qwindows styles/qwindowsvistastyle imageformats/qjpeg
    imageformats/qico)
# The MinGW runtime: C++ library, gcc support, POSIX threads.
set(VELKOR_MINGW_DLLS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)

get_filename_component(velkor_qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
foreach(name IN LISTS VELKOR_QT_DLLS)
  install(FILES "${velkor_qt_prefix}/bin/Qt6${name}.dll" DESTINATION .)
endforeach()
foreach(plugin IN LISTS VELKOR_QT_PLUGINS)
  get_filename_component(kind "${plugin}" DIRECTORY)
  install(FILES "${velkor_qt_prefix}/plugins/${plugin}.dll" DESTINATION ${kind})
endforeach()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
  OUTPUT_VARIABLE velkor_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(velkor_gcc_runtime "${velkor_libgcc}" DIRECTORY)
foreach(dll IN LISTS VELKOR_MINGW_DLLS)
  find_file(velkor_${dll} ${dll}
    PATHS "${velkor_gcc_runtime}" /usr/x86_64-w64-mingw32/lib NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH)
  if(NOT velkor_${dll})
    message(FATAL_ERROR "${dll} not found beside ${velkor_libgcc} or in /usr/x86_64-w64-mingw32/lib")
  endif()
  install(FILES "${velkor_${dll}}" DESTINATION .)
endforeach()
# README.txt: a short text for Notepad (CRLF; UTF-8 with a byte-order mark,
# which every Notepad reads, for the window's Chinese names), apart from
# README.md, whose Markdown and pictures are the repository's.
configure_file("${CMAKE_CURRENT_LIST_DIR}/README-windows.txt.in" "${PROJECT_BINARY_DIR}/README.txt"
  @ONLY NEWLINE_STYLE CRLF)
install(FILES "${PROJECT_BINARY_DIR}/README.txt" DESTINATION .)

set(CPACK_GENERATOR "NSIS;ZIP")
set(CPACK_PACKAGE_NAME velkor-console)
set(CPACK_PACKAGE_VENDOR "Velkor")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Configuration and test console for Velkor eight-channel temperature transmitters")
set(CPACK_PACKAGE_FILE_NAME "velkor-console-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Velkor Console")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "velkor-console")
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/CPackWindowsOptions.cmake")

# The installer: 64-bit (Wine and Windows on x64 need no 32-bit layer),
# made from the project's template (cmake/nsis/NSIS.template.in: a page for
# all users or just me, pages in simplified Chinese or English, velkor-cli on
# PATH, the uninstaller), with a Start-menu entry and, if asked, a desktop
# icon for the console, which sits in the top folder.
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}/nsis")
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_PACKAGE_NAME "Velkor Console")
set(CPACK_NSIS_DISPLAY_NAME "Velkor Console ${PROJECT_VERSION}")
set(CPACK_PACKAGE_EXECUTABLES "velkor-console;Velkor Console")
set(CPACK_CREATE_DESKTOP_LINKS velkor-console)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_INSTALLED_ICON_NAME "velkor-console.exe")
set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/assets/icon.ico")
set(CPACK_NSIS_MUI_UNIICON "${PROJECT_SOURCE_DIR}/assets/icon.ico")
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
set(CPACK_NSIS_UNINSTALL_NAME "Uninstall")
include(CPack)
