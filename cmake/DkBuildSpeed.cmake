# How a build from nothing is kept short (CI builds the server and the tests
# twice, once per sanitizer, on two cores; docs/testing.md has the figures).
#
# - Precompiled headers: every layer library and test program parses the
#   standard headers (and the test framework) once, not once per file.
# - Unity builds: the files of a layer library or a test folder are compiled
#   in batches of eight, so the headers and the templates they share are
#   compiled once per batch. A file's own helpers in its anonymous namespace
#   then share a scope with its batch's other files: the folders whose files
#   reuse such names compile file by file (the lists below).
#
# Both apply only when no compiler launcher is set. A launcher such as ccache
# is there for rebuilds, which these two make worse: a unity batch is named by
# the absolute paths of its files, so the cache is not shared between
# worktrees, and ccache together with precompiled headers has crashed the
# compiler here ("Bus error").
option(DKSRV_PCH "Precompiled headers for the libraries and tests (without a compiler launcher)" ON)
option(DKSRV_UNITY "Unity builds for the libraries and tests (without a compiler launcher)" ON)

# Layer libraries (src/<layer>) and test folders (tests/<folder>, "support"
# for the shared helpers) compiled file by file.
set(DKSRV_UNITY_EXCLUDED_LAYERS commands db store)
set(DKSRV_UNITY_EXCLUDED_TESTS background commands db integration net support)

if(CMAKE_CXX_COMPILER_LAUNCHER OR DEFINED ENV{CMAKE_CXX_COMPILER_LAUNCHER})
  set(dk_fast_build_on OFF)
  if(DKSRV_PCH OR DKSRV_UNITY)
    message(STATUS "A compiler launcher is set: no precompiled headers and no unity builds")
  endif()
else()
  set(dk_fast_build_on ON)
endif()

# The standard headers most files include.
set(DKSRV_PCH_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <cstring> <functional> <map> <memory>
  <mutex> <string> <thread> <unordered_map> <vector>)

# dk_fast_build(<target> <excluded-list> <folder> [headers...]): precompiles
# the standard headers (and the given ones) for <target> and builds it in
# unity batches unless <folder> is in the list named <excluded-list>.
function(dk_fast_build target excluded folder)
  if(NOT dk_fast_build_on)
    return()
  endif()
  if(DKSRV_PCH)
    target_precompile_headers(${target} PRIVATE ${DKSRV_PCH_HEADERS} ${ARGN})
  endif()
  if(DKSRV_UNITY AND NOT folder IN_LIST ${excluded})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # A type of a file's anonymous namespace used in a class of another
    # file of the batch is no fault of either file.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
