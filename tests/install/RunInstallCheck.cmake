# The install check: installs the package from a build into a fresh prefix, builds the example
# against that prefix alone (tests/install/CMakeLists.txt), and runs each program it built,
# comparing the output with the example's expected output.
#
#   cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder>
#         -DGENERATOR=<generator> -DCXX=<compiler> -DBUILD_TYPE=<type> [-DFLAGS=<flags>]
#         -P RunInstallCheck.cmake
#
# FLAGS are compile and link flags the package's objects need in the program too (the
# sanitizers of a sanitizer build).
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "Failed (${status}): ${command}\n${output}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Only the prefix: no package registry, no system Nimbra, and pkg-config reads only the prefix.
file(GLOB_RECURSE pc_files ${prefix}/nimbra.pc)
get_filename_component(pc_dir "${pc_files}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install -B ${build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_CXX_FLAGS=${FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${FLAGS}
    -DNIMBRA_EXAMPLE_SOURCE=${SOURCE_DIR}/examples/NimbraExample.cpp)
run(${CMAKE_COMMAND} --build ${build})

set(programs ${build}/example_cmake)
if(EXISTS ${build}/example_pkgconfig)
  list(APPEND programs ${build}/example_pkgconfig)
endif()
foreach(program ${programs})
  run(${CMAKE_COMMAND} -DPROGRAM=${program} -DEXPECTED=${SOURCE_DIR}/examples/NimbraExample.expected
      -P ${SOURCE_DIR}/cmake/CheckOutput.cmake)
  message(STATUS "${program}: output as expected")
endforeach()
