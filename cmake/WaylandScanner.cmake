# cmake -DSCANNER=... -DMODE=client-header|private-code -DINPUT=... -DOUTPUT=... -P WaylandScanner.cmake
#
# Runs wayland-scanner and passes on what it says, except one warning: KDE's window-management
# description lists some messages of an early version after ones of a later version ("since version
# not increasing"). The order is the protocol's own and changes nothing in the generated code,
# which gives every message the version it declares; repeated on every build, the warning would
# only hide the ones that matter.
execute_process(
  COMMAND ${SCANNER} ${MODE} ${INPUT} ${OUTPUT}
  RESULT_VARIABLE status
  ERROR_VARIABLE messages)
string(REGEX REPLACE "[^\n]*: warning: since version not increasing\n\n?" "" messages "${messages}")
string(STRIP "${messages}" messages)
if(messages)
  message("${messages}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wayland-scanner ${MODE} ${INPUT} failed (${status})")
endif()
