# Runs a program and compares its standard output with a file, line by line.
#
#   cmake -DPROGRAM=<program> -DEXPECTED=<file> -P CheckOutput.cmake
#
# Fails when the program fails or when any line differs, and shows both outputs.
execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE actual ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${status}):\n${errors}\nOutput:\n${actual}")
endif()
file(READ ${EXPECTED} expected)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "Output of ${PROGRAM} differs from ${EXPECTED}.\n"
                      "Expected:\n${expected}\nActual:\n${actual}")
endif()
message(STATUS "Output of ${PROGRAM} is as expected")
