# How a build from nothing is kept short (CI builds the server and the tests
# twice, once per sanitizer, on two cores; docs/testing.md has the figures).
#
# - Precompiled headers: the layer libraries and the test programs parse the
#   standard headers (and the test framework) once, not once per file: one
#   header for all libraries, one for all test programs.
# - Unity builds: the files of a layer library or a test folder are compiled
#   in batches of eight, so the headers and the templates they share are
#   compiled once per batch. A file's own helpers in its anonymous namespace
#   then share a scope with its batch's other files: a file that reuses such
#   a name of another file of its folder is compiled on its own (the list
#   below; a build that fails with "redefinition of ... {anonymous}::" after
#   a new file names the file to add).
#
# Both apply only when no compiler launcher is set. A launcher such as ccache
# is there for rebuilds, which these two make worse: a unity batch is named by
# the absolute paths of its files, so the cache is not shared between
# worktrees, and ccache together with precompiled headers has crashed the
# compiler here ("Bus error").
option(DKSRV_PCH "Precompiled headers for the libraries and tests (without a compiler launcher)" ON)
option(DKSRV_UNITY "Unity builds for the libraries and tests (without a compiler launcher)" ON)

# Test folders (tests/<folder>, "support" for the shared helpers) compiled
# file by file (none now), and files (from the top of the tree) compiled on
# their own.
set(DKSRV_UNITY_EXCLUDED_LAYERS)
set(DKSRV_UNITY_EXCLUDED_TESTS)
set(DKSRV_UNITY_ALONE
  src/commands/CSCDocumentFiles.cpp src/commands/CSCDocumentProperties.cpp
  src/commands/CSCDocumentRelations.cpp src/commands/CSCDocumentTemplates.cpp
  src/commands/CSCDocuments.cpp src/commands/CSCFolders.cpp src/commands/CSCSearch.cpp
  src/commands/CSCTasks.cpp
  src/store/VDocumentCards.cpp src/store/VDocumentCheckOut.cpp src/store/VDocumentRecords.cpp
  src/store/VDocumentPlacement.cpp src/store/VDocumentSignatures.cpp src/store/VDocumentVersions.cpp
  src/store/VFolderRecords.cpp
  tests/commands/CSCDocumentFiles_test.cpp
  tests/commands/CSCFolders_test.cpp tests/commands/CSCReconciliation_test.cpp
  tests/commands/CSCSecurity_test.cpp tests/commands/CSCTasks_test.cpp
  tests/commands/CSCUserGroups_test.cpp tests/commands/CSCWorkingFolders_test.cpp
  tests/commands/CSCSearch_test.cpp tests/commands/CommitFault_test.cpp
  tests/commands/UnreadableTables_test.cpp)

if(CMAKE_CXX_COMPILER_LAUNCHER OR DEFINED ENV{CMAKE_CXX_COMPILER_LAUNCHER})
  set(dk_fast_build_on OFF)
  if(DKSRV_PCH OR DKSRV_UNITY)
    message(STATUS "A compiler launcher is set: no precompiled headers and no unity builds")
  endif()
else()
  set(dk_fast_build_on ON)
endif()

# The linker: LLVM's lld where it is installed (scripts/setup.sh installs it)
# links the big instrumented programs in about half the processor time of
# the system's default linker, and a build links some fifty of them.
option(DKSRV_LLD "Link with lld when it is installed" ON)
if(DKSRV_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld DKSRV_HAVE_LLD)
  if(DKSRV_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Layer libraries whose packages add a definition that changes the standard
# headers (-D_LARGEFILE64_SOURCE) precompile their own: the compiler does not
# use a header built without it ("not used because ... is defined", a
# warning of -Winvalid-pch names the next one).
set(DKSRV_PCH_OWN text)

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
    # Targets of one kind (static libraries, programs) that precompile the
    # same headers share one precompiled header, built by the first of them.
    # The kinds do not mix: the compiler refuses a header built for a library
    # (-fPIC) in a program (-fPIE) and parses the text again.
    get_target_property(type ${target} TYPE)
    string(MD5 key "${type};${DKSRV_PCH_HEADERS};${ARGN}")
    get_property(first GLOBAL PROPERTY DKSRV_PCH_FIRST_${key})
    if(folder IN_LIST DKSRV_PCH_OWN)
      target_precompile_headers(${target} PRIVATE ${DKSRV_PCH_HEADERS} ${ARGN})
    elseif(first)
      target_precompile_headers(${target} REUSE_FROM ${first})
    else()
      target_precompile_headers(${target} PRIVATE ${DKSRV_PCH_HEADERS} ${ARGN})
      set_property(GLOBAL PROPERTY DKSRV_PCH_FIRST_${key} ${target})
    endif()
  endif()
  if(DKSRV_UNITY AND NOT folder IN_LIST ${excluded})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
      if(relative IN_LIST DKSRV_UNITY_ALONE)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
    # A type of a file's anonymous namespace used in a class of another
    # file of the batch is no fault of either file.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
