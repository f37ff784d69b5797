# Read by CTest (a test include file of tests/CMakeLists.txt): registers a
# test program's tests in groups, one CTest test per fixture and parameter
# ("Suite.*", "Prefix/Suite.*/Param"), each run as one process of the program.
#
# A sanitizer build's test program spends about a second of processor time
# starting and ending (relocations, the shadow of its globals, the final leak
# scan) whatever its test does; one process per group instead of per test
# keeps that cost off the many short tests, and lets a fixture share what it
# sets up once (SetUpTestSuite). Every test still runs, and a failing group's
# output names the failing test.
#
# Set by the include file: DK_PROGRAM, DK_EMULATOR (may be empty),
# DK_FILTER (may be empty), DK_LIST (where the program's list is kept),
# DK_WORKDIR, DK_TIMEOUT_PER_TEST, DK_COST_PER_TEST (the CTest cost of one
# of its tests; a group costs the sum, and dearer groups start first).

if(NOT EXISTS "${DK_PROGRAM}")
  add_test("${DK_PROGRAM}_NOT_BUILT" "${DK_PROGRAM}_NOT_BUILT")
  return()
endif()

# The list is made again only when the program is newer than it.
if(NOT EXISTS "${DK_LIST}" OR "${DK_PROGRAM}" IS_NEWER_THAN "${DK_LIST}")
  set(filter_arg)
  if(DK_FILTER)
    set(filter_arg "--gtest_filter=${DK_FILTER}")
  endif()
  execute_process(
    COMMAND ${DK_EMULATOR} "${DK_PROGRAM}" --gtest_list_tests ${filter_arg}
    WORKING_DIRECTORY "${DK_WORKDIR}"
    TIMEOUT 60
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    add_test("${DK_PROGRAM}_NOT_LISTED" "${DK_PROGRAM}" --gtest_list_tests)
    return()
  endif()
  file(WRITE "${DK_LIST}" "${listing}")
endif()
file(STRINGS "${DK_LIST}" lines)

# Fixtures whose tests still run one per process: at the exit of one process
# that ran all of DocumentFilesProgram's walks, LeakSanitizer's tracer
# sometimes crashed ("Tracer caught signal 11") after every test passed; one
# walk per process never did. Kept apart until the cause is found.
set(alone_suites "^(DocumentFilesProgram)$")

# "Suite." starts a fixture; "  Name" or "  Name/Param" (a comment after
# "  # " aside) is one of its tests.
set(groups)
set(suite)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "  #.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)$" AND suite)
    set(name "${CMAKE_MATCH_1}")
    if(name MATCHES "^DISABLED_" OR suite MATCHES "(^|/)DISABLED_")
      continue()
    endif()
    set(param)
    if(name MATCHES "(/[^/]+)$")
      set(param "${CMAKE_MATCH_1}")
    endif()
    set(group "${suite}.*${param}")
    if(suite MATCHES "${alone_suites}")
      set(group "${suite}.${name}")
    endif()
    string(MAKE_C_IDENTIFIER "${group}" key)
    if(NOT DEFINED count_${key})
      list(APPEND groups "${group}")
      set(count_${key} 0)
    endif()
    math(EXPR count_${key} "${count_${key}} + 1")
    list(APPEND names_${key} "${suite}.${name}")
  endif()
endforeach()

# The program's name labels its groups: ctest -L test_store.
get_filename_component(label "${DK_PROGRAM}" NAME)
foreach(group IN LISTS groups)
  string(MAKE_C_IDENTIFIER "${group}" key)
  # A group of a few long walks (the trash cleaner's take over three
  # minutes each on a loaded machine) gets ten minutes at least.
  math(EXPR timeout "${DK_TIMEOUT_PER_TEST} * ${count_${key}}")
  if(timeout LESS 600)
    set(timeout 600)
  endif()
  set(filter "${group}")
  if(DK_FILTER)
    # Only the tests the program's own filter chose: by name.
    list(JOIN names_${key} ":" filter)
  endif()
  add_test("${group}" ${DK_EMULATOR} "${DK_PROGRAM}" "--gtest_filter=${filter}")
  math(EXPR cost "${DK_COST_PER_TEST} * ${count_${key}}")
  set_tests_properties("${group}" PROPERTIES WORKING_DIRECTORY "${DK_WORKDIR}" TIMEOUT ${timeout}
    LABELS "${label}" COST ${cost}
    # Every test of the group skipped itself (the PostgreSQL ones without a
    # test cluster), and none failed.
    SKIP_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")
endforeach()
