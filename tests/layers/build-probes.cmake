# Builds one layer's probes (tests/layers/CMakeLists.txt). Arguments: BUILD_DIR, LAYER, ALLOWED
# (the probe that must build) and WRONG (probe=header pairs, comma-separated, that must not).
function(build_probe target result output)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
        RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE text)
    set(${result} ${status} PARENT_SCOPE)
    set(${output} "${text}" PARENT_SCOPE)
endfunction()

build_probe(${ALLOWED} status output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${LAYER} cannot include its own or a lower layer's headers:\n${output}")
endif()
message(STATUS "${LAYER} includes its own and the lower layers' headers")

string(REPLACE "," ";" WRONG "${WRONG}")
foreach(pair IN LISTS WRONG)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 probe)
    list(GET pair 1 header)
    build_probe(${probe} status output)
    if(status EQUAL 0)
        message(FATAL_ERROR "${LAYER} built an include of ${header}, a layer above it")
    endif()
    # Failing is not enough: it must fail because the header is out of sight (gcc or clang).
    string(REPLACE "." "\\." pattern "${header}")
    if(NOT output MATCHES "${pattern}: No such file or directory|'${pattern}' file not found")
        message(FATAL_ERROR "${probe} failed, but not for want of ${header}:\n${output}")
    endif()
    message(STATUS "${LAYER} cannot include ${header}")
endforeach()
