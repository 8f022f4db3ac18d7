# The Windows build's tests run here under Wine: CTest starts each through
# CMAKE_CROSSCOMPILING_EMULATOR, the wrapper wine-run in the build tree.
find_program(VELKOR_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(VELKOR_WINE64 NAMES wine64 wine)
if(NOT VELKOR_WINE64)
  message(STATUS "wine64 not found: the Windows tests are built but cannot run here")
  set(VELKOR_WINE64 wine64)
endif()

# The DLLs a program of this build loads: Qt's, and the MinGW runtime's.
get_filename_component(velkor_qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
  OUTPUT_VARIABLE velkor_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(velkor_gcc_runtime "${velkor_libgcc}" DIRECTORY)
set(velkor_dll_dirs "${velkor_qt_prefix}/bin" "${velkor_gcc_runtime}" "/usr/x86_64-w64-mingw32/lib")
set(VELKOR_WINEPATH "")
foreach(dir IN LISTS velkor_dll_dirs)
  string(REPLACE "/" "\\" dir "Z:${dir}")
  string(APPEND VELKOR_WINEPATH "${dir}\\;")
endforeach()
set(VELKOR_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
string(REPLACE "/" "\\" VELKOR_QT_PLUGINS "Z:${velkor_qt_prefix}/plugins")

configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                   WORLD_READ WORLD_EXECUTE)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()
