cmake_minimum_required(VERSION 3.25)
# The test of the include-circle check (run by "IncludeCirclesCaught"): on a
# small layer without circles the check passes; it fails on a circle closed
# by a source file, on one closed under an #if the build does not take by a
# file of another extension in a sub-folder, and on a known circle that no
# longer exists; a circle on the known list passes. Arguments: CHECK (the
# check's script), WORK (a scratch folder).
set(tree ${WORK}/src)

function(write_tree)
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/store/VLow.h "#pragma once\n#include <vector>\n")
  file(WRITE ${tree}/store/VLow.cpp "#include \"store/VLow.h\"\n#include \"detail/Table.inc\"\n")
  file(WRITE ${tree}/store/VHigh.h "#pragma once\n#include \"VLow.h\"\n")
  file(WRITE ${tree}/store/VHigh.cpp "#include \"store/VHigh.h\"\n")
  file(WRITE ${tree}/store/detail/Table.inc "// rows\n")
  file(WRITE ${tree}/db/VHigh.h "#pragma once\n")  # another layer's module of the same name
endfunction()

function(run_check known out_result out_errors)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DLAYERS=db,store -DSOURCE_ROOT=${tree} "-DKNOWN=${known}" -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_errors} "${output}${errors}" PARENT_SCOPE)
endfunction()

# Each case: the file changed, the lines added at its end, the known list,
# and what the failure must name ("" when the check must pass).
set(cases source hidden known stale)
set(source_file store/VLow.cpp)
set(source_text "#include \"store/VHigh.h\"\n")
set(source_known "")
set(source_expect "store: include circle VHigh -> VLow -> VHigh")
set(hidden_file store/detail/Table.inc)
set(hidden_text "#if 0\n  #  include\t\"../VHigh.h\"\n#endif\n")
set(hidden_known "")
set(hidden_expect "store/detail/Table.inc: #  include\t\"../VHigh.h\"")
set(known_file store/VLow.cpp)
set(known_text "#include \"VHigh.h\"\n")
set(known_known "store:VLow,VHigh")
set(known_expect "")
set(stale_file store/VLow.cpp)
set(stale_text "")
set(stale_known "store:VLow,VHigh")
set(stale_expect "store:VHigh,VLow: listed as a known include circle")

set(failures "")
write_tree()
run_check("" result errors)
if(NOT result EQUAL 0)
  string(APPEND failures "the tree without circles fails the check:\n${errors}\n")
endif()
foreach(case IN LISTS cases)
  write_tree()
  file(APPEND ${tree}/${${case}_file} "${${case}_text}")
  run_check("${${case}_known}" result errors)
  if(${case}_expect STREQUAL "")
    if(NOT result EQUAL 0)
      string(APPEND failures "${case}: the check fails:\n${errors}\n")
    endif()
  elseif(result EQUAL 0)
    string(APPEND failures "${case}: the check passes ${${case}_file}\n")
  else()
    string(FIND "${errors}" "${${case}_expect}" at)
    if(at EQUAL -1)
      string(APPEND failures "${case}: the failure does not name '${${case}_expect}':\n${errors}\n")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${tree})

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
