# Precompiled headers. Every translation unit of the project includes nlohmann/json (through
# engine/format.h), most include fmt, and every test includes GoogleTest: parsing those headers
# again took about 3 s of CPU per translation unit, close to half of a test file's compile.
#
# Two headers are precompiled, once each, and every other target reuses one of them:
# - tarnwell_engine's (the standard library, nlohmann/json, fmt) serves every target of the
#   project's own code, the console, the benchmarks and the fuzz targets;
# - engine_tests' (the same, with GoogleTest) serves every target linking GoogleTest.
# A reused header is only valid where the compiler's options are the same, so a target whose
# compile options differ (the window's, with GTK's and WebKitGTK's flags from pkg-config) keeps
# parsing its headers; those headers cost about half a second per translation unit, and three
# files include them. GCC checks every use (-Winvalid-pch warns and parses the header instead);
# clang refuses a header built with other options, so a target that changes its options must be
# listed in _tarnwell_pch_skip.
#
# This file runs after every target is defined (at the end of the top-level CMakeLists.txt) and
# picks up new targets by themselves: a target linking GoogleTest gets the tests' header, any other
# C++ executable or library of this tree the engine's.
#
# -DTARNWELL_PCH=OFF builds without them, for instance to check that each file includes what it
# uses (a precompiled header includes its headers in every file).

option(TARNWELL_PCH "Precompile the heavy third-party headers (faster builds)" ON)
if(NOT TARNWELL_PCH)
  return()
endif()

set(_tarnwell_pch_std
  <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream>
  <stdexcept> <string> <string_view> <utility> <vector>)
set(_tarnwell_pch_libraries <nlohmann/json.hpp> <fmt/format.h>)

# Targets that keep their own compile options (see above).
set(_tarnwell_pch_skip tarnwell_window tarnwell tarnwell_window_driver tarnwell_smoke)

# Every target defined under DIR, in definition order.
function(_tarnwell_targets_under dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _tarnwell_targets_under("${sub}" sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether TARGET links GoogleTest directly.
function(_tarnwell_links_gtest target out)
  get_target_property(libs ${target} LINK_LIBRARIES)
  set(found FALSE)
  foreach(lib IN LISTS libs)
    if(lib MATCHES "^GTest::")
      set(found TRUE)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(_tarnwell_pch_lib_owner tarnwell_engine)
set(_tarnwell_pch_test_owner "")
if(TARGET engine_tests)
  set(_tarnwell_pch_test_owner engine_tests)
endif()

target_precompile_headers(${_tarnwell_pch_lib_owner} PRIVATE ${_tarnwell_pch_std} ${_tarnwell_pch_libraries})
if(_tarnwell_pch_test_owner)
  target_precompile_headers(${_tarnwell_pch_test_owner} PRIVATE
    ${_tarnwell_pch_std} ${_tarnwell_pch_libraries} <gtest/gtest.h>)
endif()

_tarnwell_targets_under("${CMAKE_SOURCE_DIR}" _tarnwell_all_targets)
foreach(target IN LISTS _tarnwell_all_targets)
  if(target IN_LIST _tarnwell_pch_skip OR target STREQUAL _tarnwell_pch_lib_owner
     OR target STREQUAL _tarnwell_pch_test_owner)
    continue()
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
    continue()
  endif()
  get_target_property(imported ${target} IMPORTED)
  if(imported)
    continue()
  endif()
  _tarnwell_links_gtest(${target} uses_gtest)
  if(uses_gtest)
    if(_tarnwell_pch_test_owner)
      set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${_tarnwell_pch_test_owner})
    endif()
  else()
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${_tarnwell_pch_lib_owner})
  endif()
endforeach()
