cmake_minimum_required(VERSION 3.25)
# The test of the layer check's rules 3 and 4 (run by
# "LayersCatchClimbingIncludes"):
# on a small tree of three layers the check passes, and it fails on each
# climbing include that the preprocessor would not report: an angle-bracket
# include of a header the layer cannot see, an include in a branch the build
# does not take, one in a file that is neither .h nor .cpp, and a relative
# one; and, for the sealed database layer, an include of a database header
# above the store (which links the store, and so would reach it) and a link
# of the database by a layer above the store. Arguments: LAYERS, LINKS,
# SEALED, SEALED_USERS (as for the check), CHECK (the check's script), WORK
# (a scratch folder).
set(tree ${WORK}/src)

function(write_tree)
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/db/VDBThing.h "#pragma once\n")
  file(WRITE ${tree}/session/VProcessObjects.h
    "#pragma once\n#include \"store/VStoreThing.h\"\n")
  file(WRITE ${tree}/store/VStoreThing.h
    "#pragma once\n#include \"db/VDBThing.h\"\n#include <vector>\n"
    "#include <sys/types.h>\n#include \"VStoreOther.h\"\n")
  file(WRITE ${tree}/store/VStoreOther.h "#pragma once\n")
  file(WRITE ${tree}/store/VStoreThing.cpp
    "#include \"VStoreThing.h\"\n#include \"../db/VDBThing.h\"\n"
    "#ifdef NDEBUG\n#include <cassert>\n#endif\n")
  file(WRITE ${tree}/store/detail/Part.inc "#include \"../VStoreThing.h\"\n")
endfunction()

function(run_check out_result out_errors)
  if(NOT DEFINED links)
    set(links ${LINKS})
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DLAYERS=${LAYERS} -DLINKS=${links} -DSEALED=${SEALED}
      -DSEALED_USERS=${SEALED_USERS} -DSOURCE_ROOT=${tree} -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_errors} "${output}${errors}" PARENT_SCOPE)
endfunction()

# Each case: the file changed, the lines added at its end, and what the
# check is to name (by default the session header the line reaches).
set(cases angle ndebug extension relative sealed)
set(angle_file store/VStoreThing.h)
set(angle_text "#include <session/VProcessObjects.h>\n")
set(ndebug_file store/VStoreThing.cpp)
set(ndebug_text "#ifdef NDEBUG\n#include \"session/VProcessObjects.h\"\n#endif\n")
set(extension_file store/detail/Part.inc)
set(extension_text "  #  include\t\"session/VProcessObjects.h\"\n")
set(relative_file store/detail/Part.hpp)
set(relative_text "#include \"../../session/VProcessObjects.h\"\n")
set(sealed_file session/VProcessObjects.h)
set(sealed_text "#include \"db/VDBThing.h\"\n")
set(sealed_names "db/VDBThing.h")

set(failures "")
write_tree()
run_check(result errors)
if(NOT result EQUAL 0)
  string(APPEND failures "the unchanged tree fails the check:\n${errors}\n")
endif()
foreach(case IN LISTS cases)
  write_tree()
  file(APPEND ${tree}/${${case}_file} "${${case}_text}")
  run_check(result errors)
  set(names session/VProcessObjects.h)
  if(DEFINED ${case}_names)
    set(names ${${case}_names})
  endif()
  if(result EQUAL 0)
    string(APPEND failures "${case}: the check passes ${${case}_file}\n")
  elseif(NOT errors MATCHES "${${case}_file}: [^\n]*${names}")
    string(APPEND failures "${case}: the check fails for another reason:\n${errors}\n")
  endif()
endforeach()

# A layer above the store that links the database.
write_tree()
file(STRINGS ${LINKS} lines)
set(links ${WORK}/links-sealed.txt)
file(WRITE ${links} "")
foreach(line IN LISTS lines)
  if(line MATCHES "^session=")
    string(APPEND line ",dk_${SEALED}")
  endif()
  file(APPEND ${links} "${line}\n")
endforeach()
run_check(result errors)
if(result EQUAL 0)
  string(APPEND failures "sealed link: the check passes session linking dk_${SEALED}\n")
elseif(NOT errors MATCHES "dk_session links dk_${SEALED}")
  string(APPEND failures "sealed link: the check fails for another reason:\n${errors}\n")
endif()
unset(links)
file(REMOVE_RECURSE ${tree})

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
