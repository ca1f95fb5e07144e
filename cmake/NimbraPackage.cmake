# Nimbra as a package that other programs build against.
#
# The package is one library, `nimbra` (static, or shared with -DBUILD_SHARED_LIBS=ON), that
# holds the components, the engine and the two platform libraries below them, built from the
# objects those layers' targets compile already; the public headers; a CMake package
# (`find_package(Nimbra CONFIG)` gives `Nimbra::nimbra`) and a pkg-config file (`nimbra`).
#
# The public headers are include/nimbra/Nimbra.h and every header of the tree that it includes,
# directly or not: the components and what their declarations need of the engine, the dataset
# framework and the run-time library. They are installed below include/nimbra/ with the paths
# they have in the tree, so that their own includes resolve; the rest of the tree stays out.
#
# Inside this build, `Nimbra::nimbra` is the same library, and a program that links it sees the
# public headers only (the same include-root check as every layer). The layer targets themselves
# stay static libraries: the tests of the engine's internals link them.
#
# A shared `nimbra` exports only the public API: a linker version script, generated from the
# public headers, lists what they declare (cmake/NimbraPublicHeaders.cmake). A version script
# rather than hidden visibility with export macros, so that no header carries packaging marks
# and the exported set follows the headers without anyone keeping it.

include(CMakePackageConfigHelpers)
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/NimbraPublicHeaders.cmake)

# The engine's own version, as `TNimbraDataSet::CurrentVersion` reports it.
set(NIMBRA_VERSION 1.01)
set(NIMBRA_SOVERSION 1)

set(nimbra_umbrella include/nimbra/Nimbra.h)
# The headers the umbrella includes, relative to the repository root. A change to any of them may
# change the set, so CMake runs again when one changes (it takes well under a second).
file(STRINGS ${PROJECT_SOURCE_DIR}/${nimbra_umbrella} umbrella_includes
     REGEX "^#include \"")
string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" umbrella_includes "${umbrella_includes}")
nimbra_header_closure(nimbra_public_headers ${umbrella_includes})
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${nimbra_umbrella} ${nimbra_public_headers})

set(nimbra_layers rtl dataset nimbra_foundation nimbra nimbra_components)
set(nimbra_objects "")
foreach(layer ${nimbra_layers})
  list(APPEND nimbra_objects $<TARGET_OBJECTS:${layer}>)
endforeach()
add_library(nimbra_package ${nimbra_objects})
add_library(Nimbra::nimbra ALIAS nimbra_package)
set_target_properties(nimbra_package PROPERTIES
  OUTPUT_NAME nimbra EXPORT_NAME nimbra
  VERSION ${NIMBRA_VERSION} SOVERSION ${NIMBRA_SOVERSION}
  ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/package
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/package)
target_link_libraries(nimbra_package PRIVATE ICU::uc ICU::i18n ZLIB::ZLIB BZip2::BZip2
                      Threads::Threads)
target_compile_features(nimbra_package INTERFACE cxx_std_20)
korrilat_expose(nimbra_package INTERFACE ${nimbra_public_headers})
target_include_directories(nimbra_package INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/nimbra>)

if(BUILD_SHARED_LIBS)
  set(version_script ${PROJECT_BINARY_DIR}/package/nimbra.map)
  nimbra_version_script(${version_script} ${nimbra_public_headers})
  target_link_options(nimbra_package PRIVATE -Wl,--version-script=${version_script}
                      -Wl,--no-undefined)
  set_property(TARGET nimbra_package APPEND PROPERTY LINK_DEPENDS ${version_script})
endif()

# Installation: the library, the public headers, the CMake package and the pkg-config file.
set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Nimbra)
install(TARGETS nimbra_package EXPORT NimbraTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${nimbra_umbrella} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nimbra)
foreach(header ${nimbra_public_headers})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nimbra/${folder})
endforeach()
install(EXPORT NimbraTargets NAMESPACE Nimbra:: DESTINATION ${config_dir})

# A static library leaves its dependencies to the program's link; a shared one names them itself.
if(BUILD_SHARED_LIBS)
  set(NIMBRA_SHARED ON)
  set(PC_REQUIRES_KIND "Requires.private")
  set(PC_LIBS "Libs: -L\${libdir} -lnimbra\nLibs.private: -lbz2 -pthread")
else()
  set(NIMBRA_SHARED OFF)
  set(PC_REQUIRES_KIND "Requires")
  set(PC_LIBS "Libs: -L\${libdir} -lnimbra -lbz2 -pthread")
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/NimbraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/NimbraConfig.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/NimbraConfigVersion.cmake
  VERSION ${NIMBRA_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/NimbraConfig.cmake
        ${PROJECT_BINARY_DIR}/package/NimbraConfigVersion.cmake DESTINATION ${config_dir})

file(RELATIVE_PATH NIMBRA_PC_PREFIX_FROM_PCFILEDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" NIMBRA_PC_PREFIX_FROM_PCFILEDIR ${NIMBRA_PC_PREFIX_FROM_PCFILEDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/nimbra.pc.in ${PROJECT_BINARY_DIR}/package/nimbra.pc
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/nimbra.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The API reference of the public headers (`make docs`; not part of the default build), when
# Doxygen is installed.
find_program(DOXYGEN_EXECUTABLE doxygen)
if(DOXYGEN_EXECUTABLE)
  set(doc_inputs ${PROJECT_SOURCE_DIR}/${nimbra_umbrella})
  foreach(header ${nimbra_public_headers})
    list(APPEND doc_inputs ${PROJECT_SOURCE_DIR}/${header})
  endforeach()
  list(JOIN doc_inputs " " doc_inputs)
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E env "NIMBRA_PUBLIC_HEADERS=${doc_inputs}"
            NIMBRA_SOURCE_DIR=${PROJECT_SOURCE_DIR} NIMBRA_DOCS_DIR=${PROJECT_BINARY_DIR}/docs
            ${DOXYGEN_EXECUTABLE} ${PROJECT_SOURCE_DIR}/docs/Doxyfile
    COMMAND ${CMAKE_COMMAND} -E echo "API reference: ${PROJECT_BINARY_DIR}/docs/html/index.html"
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Rendering the public headers with Doxygen"
    VERBATIM)
endif()
