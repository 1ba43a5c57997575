# Builds TARGETS (separated by commas) in the build folder BUILD, made by GENERATOR. Without
# HEADERS they must build; with HEADERS (one for each target, separated by commas) each must
# fail, and for the one reason that its header is not found.
string(REPLACE "," ";" TARGETS "${TARGETS}")
set(keep_going)
if(DEFINED HEADERS)
    # Every target is tried, not only those up to the first failure.
    if(GENERATOR STREQUAL "Ninja")
        set(keep_going -- -k 0)
    else()
        set(keep_going -- -k)
    endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --parallel 2 --target ${TARGETS}
                        ${keep_going}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT DEFINED HEADERS)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${TARGETS} should build:\n${output}")
    endif()
    return()
endif()

string(REPLACE "," ";" HEADERS "${HEADERS}")
set(seen)
foreach(target header IN ZIP_LISTS TARGETS HEADERS)
    # GCC's words, and Clang's, on the probe's one line.
    string(FIND "${output}" "${target}.cpp:1:10: fatal error: ${header}: No such file" gcc)
    string(FIND "${output}" "${target}.cpp:1:10: fatal error: '${header}' file not found" clang)
    if(gcc EQUAL -1 AND clang EQUAL -1)
        list(APPEND seen "${target}: ${header}")
    endif()
endforeach()
if(seen)
    list(JOIN seen "\n  " seen)
    message(FATAL_ERROR "Probes (probe_<layer>_<header>) not refused for want of their header, "
                        "so the layer sees it or failed otherwise:\n  ${seen}\n${output}")
endif()
