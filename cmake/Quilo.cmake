# Library code reuses one precompiled header of the standard headers it uses most: in C++20
# <atomic> alone brings some 220 headers, about half of what a typical library unit costs to
# compile. Only standard and system headers go in, so no unit's own macros can change what it sees.
if(NOT TARGET QuiloLibPch)
  add_library(QuiloLibPch STATIC ${PROJECT_SOURCE_DIR}/cmake/QuiloLibPch.cpp)
  # Position-independent like every library that reuses it (quilo_position_independent).
  set_target_properties(QuiloLibPch PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_precompile_headers(QuiloLibPch PRIVATE
    <atomic> <string> <vector> <mutex> <thread> <condition_variable> <functional> <algorithm> <memory>
    <chrono> <map> <set> <new> <utility> <type_traits> <initializer_list> <limits>
    <string.h> <stdio.h> <stdlib.h> <stdint.h> <stddef.h> <stdarg.h> <math.h> <errno.h> <time.h> <float.h>)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(QuiloLibPch PRIVATE -Xclang -fno-pch-timestamp)
  endif()
endif()

# Makes a library reuse the shared precompiled header (see above).
function(quilo_library_pch name)
  target_precompile_headers(${name} REUSE_FROM QuiloLibPch)
endfunction()

# One static library per top-level folder: every .cpp in the folder and its
# Platform/ layer, never its tests/. EXCLUDE names files (relative to the folder) that another
# library of the folder builds.
function(quilo_library name dir)
  cmake_parse_arguments(_q "" "" "EXCLUDE" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/Platform/*.cpp)
  foreach(_x ${_q_EXCLUDE})
    list(REMOVE_ITEM _srcs ${dir}/${_x})
  endforeach()
  add_library(${name} STATIC ${_srcs})
  quilo_library_pch(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${_q_UNPARSED_ARGUMENTS})
endfunction()

# Test code is compiled cheaply: without optimisation and without line tables under the sanitizers
# (the libraries under test keep the build's flags; line tables are a sixth of a test unit's compile
# time there, and a failed assertion names its own file and line, a sanitizer's report the test's
# functions and the library's lines), and against one precompiled GoogleTest header that every test
# program reuses. QUILO_TEST_OPTIONS holds the flags the precompiled header was made with.
# -pthread because some test programs' packages (GStreamer's) add it, and a precompiled header
# must be used with the thread setting it was made with.
set(QUILO_TEST_OPTIONS -pthread)
# GCC takes `if (c) EXPECT_EQ(a, b);` for an ambiguous else: GoogleTest's assertion macros hold an
# if-else of their own, which they close. Clang reads them right.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QUILO_TEST_OPTIONS -Wno-dangling-else)
endif()
if(QUILO_SANITIZE OR QUILO_TSAN OR QUILO_FUZZ)
  list(APPEND QUILO_TEST_OPTIONS -O0 -g0)
endif()
# The undefined-behaviour checks stay in the libraries under test. In test code at -O0 they are over a
# third of a unit's compile time, and guard only the tests' own arithmetic.
if(QUILO_SANITIZE OR QUILO_FUZZ)
  list(APPEND QUILO_TEST_OPTIONS -fno-sanitize=undefined)
endif()
if(QUILO_FUZZ)
  # Only the libraries a fuzz target reaches need the fuzzer's coverage.
  list(APPEND QUILO_TEST_OPTIONS -fno-sanitize=fuzzer-no-link)
endif()
# Test files compile in batches (unity builds): a batch shares the precompiled header, GoogleTest's
# and the standard library's template code, which a file alone spends about half its time on. Each
# test file keeps its own names in `namespace { namespace QUILO_UNITY_ID {`, unique per file in a
# batch and one fixed name otherwise, so that `using namespace QUILO_UNITY_ID;` reads in both.
option(QUILO_UNITY_TESTS "Compile test files in batches" ON)
set(QUILO_UNITY_BATCH 8 CACHE STRING "Test files per batch (0: a program's files in one)")
list(APPEND QUILO_TEST_DEFINITIONS QUILO_UNITY_ID=quilo_alone)
if(QUILO_UNIT_TESTS AND NOT TARGET QuiloTestPch)
  add_library(QuiloTestPch STATIC ${PROJECT_SOURCE_DIR}/tests/support/TestPch.cpp)
  target_compile_options(QuiloTestPch PRIVATE ${QUILO_TEST_OPTIONS})
  target_compile_definitions(QuiloTestPch PRIVATE ${QUILO_TEST_DEFINITIONS})
  target_link_libraries(QuiloTestPch PUBLIC GTest::gtest)
  target_precompile_headers(QuiloTestPch PRIVATE <gtest/gtest.h>)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # ccache can reuse a clang precompiled header only without its embedded time stamp.
    target_compile_options(QuiloTestPch PRIVATE -Xclang -fno-pch-timestamp)
  endif()
endif()

# The ThreadSanitizer stage builds and runs only the test programs that start threads: a program
# marked SINGLE_THREAD (generated bindings, XML, pure computation) gains nothing there, so it is
# left to the sanitizer build and its test carries the label "single-thread".
if(QUILO_UNIT_TESTS AND NOT TARGET QuiloThreadTests)
  add_custom_target(QuiloThreadTests)
endif()

# A build that only checks the test programs (CI's GCC build, beside the two clang builds that run
# them) compiles their sources with the front end alone and links nothing (cmake/compile-only).
option(QUILO_TESTS_COMPILE_ONLY "Check test programs with the compiler's front end; link none" OFF)

# Makes a test program compile as test code (see above).
function(quilo_test_program name)
  cmake_parse_arguments(_q "SINGLE_THREAD" "" "" ${ARGN})
  target_compile_options(${name} PRIVATE ${QUILO_TEST_OPTIONS})
  if(QUILO_TESTS_COMPILE_ONLY)
    set_target_properties(${name} PROPERTIES
                          CXX_COMPILER_LAUNCHER "${PROJECT_SOURCE_DIR}/cmake/compile-only;compile"
                          C_COMPILER_LAUNCHER "${PROJECT_SOURCE_DIR}/cmake/compile-only;compile"
                          CXX_LINKER_LAUNCHER "${PROJECT_SOURCE_DIR}/cmake/compile-only;link")
  endif()
  target_compile_definitions(${name} PRIVATE ${QUILO_TEST_DEFINITIONS})
  target_precompile_headers(${name} REUSE_FROM QuiloTestPch)
  if(QUILO_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUILO_UNITY_BATCH}
                                             UNITY_BUILD_UNIQUE_ID QUILO_UNITY_ID)
  endif()
  if(NOT _q_SINGLE_THREAD)
    add_dependencies(QuiloThreadTests ${name})
  endif()
endfunction()

# Linked into every test program: no test can reach a DNS server by accident.
set(QUILO_TEST_SUPPORT_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/LocalNamesOnly.cpp)
# It replaces C library functions, which must stay global.
set_source_files_properties(${QUILO_TEST_SUPPORT_SOURCES} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# One GoogleTest program per folder, registered as one CTest test labelled "unit".
# SINGLE_THREAD: see quilo_test_program. The files of a threaded program that start no thread and
# reach no code that does (bitstreams, transforms, kernels against their portable forms, a codec
# driven on one thread) go in tests/single-thread/: they make a second program, SINGLE_THREAD, named
# with SingleThreadTests for Tests, which the ThreadSanitizer stage would otherwise compile, link and
# run for nothing. QUILO_TEST_PROGRAMS names the programs made, for the settings the caller adds.
function(quilo_unit_tests name dir)
  cmake_parse_arguments(_q "SINGLE_THREAD" "" "" ${ARGN})
  set(QUILO_TEST_PROGRAMS "" PARENT_SCOPE)
  if(NOT QUILO_UNIT_TESTS)
    return()
  endif()
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  file(GLOB _singleSrcs CONFIGURE_DEPENDS ${dir}/tests/single-thread/*.cpp)
  if(name MATCHES "^(.*)Tests$")
    set(_singleName ${CMAKE_MATCH_1}SingleThreadTests)
  else()
    set(_singleName ${name}SingleThread)
  endif()
  set(_programs)
  if(_srcs)
    _quilo_unit_test_program(${name} ${dir} "${_srcs}" "${_q_SINGLE_THREAD}" ${_q_UNPARSED_ARGUMENTS})
    list(APPEND _programs ${name})
  endif()
  if(_singleSrcs)
    _quilo_unit_test_program(${_singleName} ${dir} "${_singleSrcs}" TRUE ${_q_UNPARSED_ARGUMENTS})
    list(APPEND _programs ${_singleName})
  endif()
  set(QUILO_TEST_PROGRAMS ${_programs} PARENT_SCOPE)
endfunction()

function(_quilo_unit_test_program name dir srcs singleThread)
  add_executable(${name} ${srcs} ${QUILO_TEST_SUPPORT_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
  target_compile_definitions(${name} PRIVATE QUILO_TEST_DATA_DIR="${dir}/tests/data")
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(singleThread)
    quilo_test_program(${name} SINGLE_THREAD)
    set_tests_properties(${name} PROPERTIES LABELS "unit;single-thread" TIMEOUT 600)
  else()
    quilo_test_program(${name})
    set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 600)
  endif()
endfunction()

# One generated schema binding: schemas/<vocabulary>/<vocabulary>.xsd and its annotations become
# static library ZelSchema<vocabulary> (generated code in the build tree, plus any hand-written
# .cpp beside the schema), linked into QuiloEngine. Tests in schemas/<vocabulary>/tests/ get
# QUILO_SCHEMA_DIR, the folder of the schema, for validating what they write.
function(quilo_schema vocabulary)
  quilo_schema_in(${PROJECT_SOURCE_DIR}/schemas/${vocabulary} ${vocabulary} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QUILO_SCHEMA_LIBRARIES ZelSchema${vocabulary})
endfunction()

# The same for a schema in any folder, without linking it into the engine (generator fixtures).
# IMPORTS names the vocabularies beside it whose schemas this one imports; the rest links in.
function(quilo_schema_in _dir vocabulary)
  cmake_parse_arguments(_q "" "" "IMPORTS" ${ARGN})
  set(_gen ${PROJECT_BINARY_DIR}/generated)
  set(_base ${_gen}/schemas/${vocabulary}/ZelSchema${vocabulary})
  set(_xsd ${_dir}/${vocabulary}.xsd)
  set(_annotations ${_dir}/${vocabulary}.annotations.json)
  file(GLOB _tool CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/schemagen/*.py
       ${PROJECT_SOURCE_DIR}/tools/schemagen/schemagen/*.py)
  set(_args --schema ${_xsd} --vocabulary ${vocabulary} --out ${_gen})
  set(_deps ${_xsd} ${_tool})
  set(_links ${_q_UNPARSED_ARGUMENTS})
  foreach(_import ${_q_IMPORTS})
    # The generator reads the imported schema and its annotations for their names.
    file(GLOB _other CONFIGURE_DEPENDS ${_dir}/../${_import}/${_import}.xsd
         ${_dir}/../${_import}/${_import}.annotations.json)
    list(APPEND _deps ${_other})
    list(APPEND _links ZelSchema${_import})
  endforeach()
  set(_outputs ${_base}.h ${_base}.cpp)
  if(EXISTS ${_annotations})
    list(APPEND _args --annotations ${_annotations})
    list(APPEND _deps ${_annotations})
    # A vocabulary whose record routines or tables are named gets a header of them beside its own.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_annotations})
    file(READ ${_annotations} _annotationText)
    if(_annotationText MATCHES "\"(namedRoutines|unitTypeNames|stringVectorNames)\"[ \t\r\n]*:[ \t\r\n]*true" OR _annotationText MATCHES "\"(tableNames|tableName|attributeGroupNames)\"[ \t\r\n]*:")
      list(APPEND _outputs ${_base}Routines.h)
    endif()
  endif()
  add_custom_command(
    OUTPUT ${_outputs}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/schemagen/generate.py ${_args}
    DEPENDS ${_deps}
    COMMENT "Generating the ${vocabulary} schema binding"
    VERBATIM)
  file(GLOB _hand CONFIGURE_DEPENDS ${_dir}/*.cpp)
  add_library(ZelSchema${vocabulary} STATIC ${_base}.cpp ${_base}.h ${_hand})
  quilo_library_pch(ZelSchema${vocabulary})
  target_include_directories(ZelSchema${vocabulary} PUBLIC ${PROJECT_SOURCE_DIR} ${_gen})
  target_link_libraries(ZelSchema${vocabulary} PUBLIC ZelXml ${_links})
  quilo_unit_tests(ZelSchema${vocabulary}Tests ${_dir} ZelSchema${vocabulary} SINGLE_THREAD)
  if(TARGET ZelSchema${vocabulary}Tests)
    target_compile_definitions(ZelSchema${vocabulary}Tests PRIVATE QUILO_SCHEMA_DIR="${_dir}")
  endif()
endfunction()

# The engine's libraries form one stack: each links only libraries below it. QUILO_LAYERS lists the
# hand-written libraries from the bottom up; a generated schema library stands just above the highest
# library it links. quilo_check_layers (run once, at the end of the top-level file) stops the
# configuration when a library links one at or above its own place, or one that has no place.
set(QUILO_LAYERS
  ZelCrypto ZelDuktape ZelOs ZelCalendar ZelXml ZelXmpp ZelMediaBase ZelTransport ZelIceModule ZelMediaBaseNet ZelWeb ZelRtp
  ZelVideoCommon ZelVideoPayload ZelH264 ZelH264Payload ZelH264Encoder ZelVp9 ZelIce ZelCodecs ZelModel ZelModelRoomService ZelXmppJingle ZelScelTranslation ZelAudio ZelDevices ZelDevicesPulse ZelRender ZelClient ZelCodecPlugIns ZelSignaling ZelSignalingCs ZelPortal ZelXmppClient
  ZelApi)

function(_quilo_collect_libraries dir out)
  set(_found)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t ${_targets})
    get_target_property(_type ${_t} TYPE)
    if(_type STREQUAL "STATIC_LIBRARY" AND _t MATCHES "^Zel")
      list(APPEND _found ${_t})
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_d ${_subdirs})
    _quilo_collect_libraries(${_d} _more)
    list(APPEND _found ${_more})
  endforeach()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

# The engine libraries a library links directly.
function(_quilo_library_links lib out)
  get_target_property(_links ${lib} LINK_LIBRARIES)
  set(_result)
  foreach(_l ${_links})
    if(_l MATCHES "^Zel" AND TARGET ${_l})
      list(APPEND _result ${_l})
    endif()
  endforeach()
  set(${out} ${_result} PARENT_SCOPE)
endfunction()

# Place of a library: a hundred times its index in QUILO_LAYERS, or for a schema library one more than the
# highest place it links (schemas import each other in chains). Results are kept in global properties; `visiting` catches a loop.
function(_quilo_layer_rank lib out)
  get_property(_known GLOBAL PROPERTY QUILO_RANK_${lib} SET)
  if(_known)
    get_property(_rank GLOBAL PROPERTY QUILO_RANK_${lib})
    set(${out} ${_rank} PARENT_SCOPE)
    return()
  endif()
  list(FIND QUILO_LAYERS ${lib} _index)
  if(_index GREATER_EQUAL 0)
    math(EXPR _rank "${_index} * 100")
  elseif(lib MATCHES "^ZelSchema")
    get_property(_visiting GLOBAL PROPERTY QUILO_RANK_VISITING_${lib})
    if(_visiting)
      message(FATAL_ERROR "Library ${lib} links itself through its schema imports")
    endif()
    set_property(GLOBAL PROPERTY QUILO_RANK_VISITING_${lib} TRUE)
    set(_rank 0)
    _quilo_library_links(${lib} _links)
    foreach(_l ${_links})
      _quilo_layer_rank(${_l} _r)
      math(EXPR _above "${_r} + 1")
      if(_above GREATER _rank)
        set(_rank ${_above})
      endif()
    endforeach()
  else()
    message(FATAL_ERROR "Library ${lib} has no place in QUILO_LAYERS (cmake/Quilo.cmake)")
  endif()
  set_property(GLOBAL PROPERTY QUILO_RANK_${lib} ${_rank})
  set(${out} ${_rank} PARENT_SCOPE)
endfunction()

function(quilo_check_layers)
  _quilo_collect_libraries(${PROJECT_SOURCE_DIR} _libraries)
  foreach(_lib ${_libraries})
    # A folder pattern that reaches into tests/ compiles test code into the engine, in every build.
    get_target_property(_sources ${_lib} SOURCES)
    list(FILTER _sources INCLUDE REGEX "(^|/)tests/")
    if(_sources)
      message(FATAL_ERROR "Library ${_lib} compiles test sources: ${_sources}")
    endif()
    list(FIND QUILO_LAYERS ${_lib} _listed)
    if(_listed LESS 0 AND NOT _lib MATCHES "^ZelSchema")
      message(FATAL_ERROR "Library ${_lib} has no place in QUILO_LAYERS (cmake/Quilo.cmake)")
    endif()
    _quilo_layer_rank(${_lib} _rank)
    _quilo_library_links(${_lib} _links)
    foreach(_l ${_links})
      _quilo_layer_rank(${_l} _r)
      if(_listed GREATER_EQUAL 0 AND NOT _r LESS _rank)
        message(FATAL_ERROR "Library ${_lib} links ${_l}, which stands at or above it in the library stack "
                            "(QUILO_LAYERS in cmake/Quilo.cmake)")
      endif()
    endforeach()
  endforeach()
endfunction()

# Every engine library is compiled position-independent, so that libquilo.so can be made of the
# same objects as the test programs.
function(quilo_position_independent)
  _quilo_collect_libraries(${PROJECT_SOURCE_DIR} _libraries)
  set_target_properties(${_libraries} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
