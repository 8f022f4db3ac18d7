# Compresses IN into OUT as Debian wants its documentation: gzip -9n, so the
# file carries no name or time and the package builds the same twice.
#   cmake -DIN=changelog -DOUT=changelog.gz -P gzip-n.cmake
execute_process(COMMAND gzip -9nc INPUT_FILE "${IN}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip -9n ${IN} failed")
endif()
