# Builds TARGETS (separated by commas) in the build folder BUILD. Without HEADER they must
# build; with HEADER they must fail, and for the one reason that HEADER is not found.
string(REPLACE "," ";" TARGETS "${TARGETS}")
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${TARGETS}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT DEFINED HEADER)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${TARGETS} should build:\n${output}")
    endif()
    return()
endif()
if(result EQUAL 0)
    message(FATAL_ERROR "${TARGETS} built: the layer sees ${HEADER}")
endif()
# GCC's words, and Clang's.
string(FIND "${output}" "${HEADER}: No such file or directory" gcc)
string(FIND "${output}" "'${HEADER}' file not found" clang)
if(gcc EQUAL -1 AND clang EQUAL -1)
    message(FATAL_ERROR "${TARGETS} failed, but not for want of ${HEADER}:\n${output}")
endif()
