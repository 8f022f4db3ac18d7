# Read by CPack for each generator (CPACK_PROJECT_CONFIG_FILE): the zip holds
# one folder of the package's name, ready to run from anywhere; NSIS takes
# no such folder.
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
