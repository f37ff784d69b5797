cmake_minimum_required(VERSION 3.25)
# The layer rules, checked on the configured build (run by the test "Layers"):
#  1. no layer library links a library of a layer above it;
#  2. from a layer's include root, a header of another layer is found exactly
#     when the layer links that layer (directly or through the layers it
#     links): an include that climbs a layer does not compile;
#  3. no file of a layer (header or source, in the layer's folder or any
#     folder below it) includes, anywhere in it, a file of a layer the layer
#     does not link: a header included only from a higher layer is compiled
#     only there, a library of its own in a sub-folder may be built with
#     another include path, and a relative include ("../store/X.h") finds
#     its file beside the includer, so the build alone would not notice.
# Arguments: LAYERS (bottom first, comma-separated), LINKS (the file of each
# library's link list), INCLUDE_ROOT, SOURCE_ROOT, CXX, WORK.
string(REPLACE "," ";" layers "${LAYERS}")
file(STRINGS ${LINKS} lines)
file(MAKE_DIRECTORY ${WORK})
set(failures "")

set(declared)
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([a-z]+)=(.*)$" _ "${line}")
  set(layer ${CMAKE_MATCH_1})
  string(REPLACE "," ";" links "${CMAKE_MATCH_2}")
  list(APPEND declared ${layer})
  list(FIND layers ${layer} own)
  set(direct_${layer})
  foreach(link IN LISTS links)
    if(link MATCHES "^dk_([a-z]+)$")
      set(dep ${CMAKE_MATCH_1})
      list(FIND layers ${dep} index)
      if(NOT index LESS own)
        string(APPEND failures "dk_${layer} links dk_${dep}, which is not below it\n")
      endif()
      list(APPEND direct_${layer} ${dep})
    endif()
  endforeach()
endforeach()

# What each layer reaches through its links (the links file is bottom first).
foreach(layer IN LISTS declared)
  set(reach_${layer} ${layer})
  foreach(dep IN LISTS direct_${layer})
    list(APPEND reach_${layer} ${reach_${dep}})
  endforeach()
  list(REMOVE_DUPLICATES reach_${layer})
endforeach()

set(probe ${WORK}/probe.cpp)
foreach(layer IN LISTS declared)
  list(FIND layers ${layer} own)
  foreach(other IN LISTS declared)
    if(other STREQUAL layer)
      continue()
    endif()
    file(GLOB headers RELATIVE ${SOURCE_ROOT} ${SOURCE_ROOT}/${other}/*.h)
    list(SORT headers)
    list(GET headers 0 header)
    file(WRITE ${probe} "#include \"${header}\"\n")
    execute_process(
      COMMAND ${CXX} -std=c++20 -E -x c++ -I${INCLUDE_ROOT}/${layer} -o /dev/null ${probe}
      RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
    list(FIND layers ${other} index)
    if(other IN_LIST reach_${layer})
      if(NOT result EQUAL 0)
        string(APPEND failures "${layer} links ${other} but cannot include ${header}:\n${errors}\n")
      endif()
    elseif(result EQUAL 0)
      string(APPEND failures "${layer} includes ${header} without linking ${other}\n")
    elseif(NOT errors MATCHES "${header}: No such file")
      string(APPEND failures "${layer}: the include of ${header} failed for another reason:\n${errors}\n")
    elseif(index GREATER own)
      message(STATUS "refused: ${layer} -> ${header}")
    endif()
  endforeach()
endforeach()

# Rule 3: every file of each layer, through the layer's own include root,
# in one translation unit per layer (preprocessed only). A file that cannot
# be found is listed under the name it was written with (-MG), so an include
# of an unlinked layer shows as "<layer>/<name>.h"; files found show as paths,
# which are resolved (the include roots are links, a relative include holds
# "..") to the source folder they lie in; files outside src/ are no layer's.
file(REAL_PATH ${SOURCE_ROOT} source_real)
foreach(layer IN LISTS declared)
  file(GLOB_RECURSE files ${SOURCE_ROOT}/${layer}/*.h ${SOURCE_ROOT}/${layer}/*.cpp)
  list(SORT files)
  set(all "")
  foreach(file IN LISTS files)
    string(APPEND all "#include \"${file}\"\n")
  endforeach()
  set(probe_all ${WORK}/all_${layer}.cpp)
  file(WRITE ${probe_all} "${all}")
  execute_process(
    COMMAND ${CXX} -std=c++20 -MM -MG -w -x c++ -I${INCLUDE_ROOT}/${layer} ${probe_all}
    RESULT_VARIABLE result OUTPUT_VARIABLE deps ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    string(APPEND failures "${layer}: its files do not preprocess on their own:\n${errors}\n")
    continue()
  endif()
  string(REPLACE "\\\n" " " deps "${deps}")
  string(REGEX REPLACE "^[^:]*:" "" deps "${deps}")
  string(REGEX MATCHALL "[^ \t\n]+" names "${deps}")
  set(hits "")
  foreach(name IN LISTS names)
    if(IS_ABSOLUTE "${name}")
      file(REAL_PATH "${name}" real)
      file(RELATIVE_PATH shown ${source_real} ${real})
      if(NOT shown MATCHES "^([a-z]+)/")
        continue()
      endif()
      set(other ${CMAKE_MATCH_1})
    elseif(name MATCHES "^([a-z]+)/")
      set(other ${CMAKE_MATCH_1})
      set(shown ${name})
    else()
      continue()
    endif()
    if(other IN_LIST declared AND NOT other IN_LIST reach_${layer})
      list(APPEND hits ${shown})
    endif()
  endforeach()
  if(hits)
    list(REMOVE_DUPLICATES hits)
    string(REPLACE ";" " " hits "${hits}")
    string(APPEND failures "a file of ${layer} includes ${hits} from a layer it does not link\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
