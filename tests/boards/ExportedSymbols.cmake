# Checks that the shared library LIBRARY exports exactly the functions EXPECTED (separated by
# commas), read with NM as the dynamic linker sees them.
string(REPLACE "," ";" EXPECTED "${EXPECTED}")
execute_process(COMMAND ${NM} -D --defined-only --format=just-symbols ${LIBRARY}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} ${LIBRARY}: ${error}")
endif()
string(REGEX REPLACE "\n$" "" output "${output}")
string(REPLACE "\n" ";" exported "${output}")
list(SORT exported)
list(SORT EXPECTED)
if(NOT exported STREQUAL EXPECTED)
    message(FATAL_ERROR "${LIBRARY} exports\n  ${exported}\nnot\n  ${EXPECTED}")
endif()
