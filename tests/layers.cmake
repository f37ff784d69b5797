cmake_minimum_required(VERSION 3.25)
# The layer rules, checked on the configured build (run by the test "Layers"):
#  1. no layer library links a library of a layer above it;
#  2. from a layer's include root, a header of another layer is found exactly
#     when the layer links that layer (directly or through the layers it
#     links): an include that climbs a layer does not compile;
#  3. no file of a layer (of any extension, in the layer's folder or any
#     folder below it) includes, on any #include line of it, a file of a layer
#     the layer does not link: a header included only from a higher layer
#     is compiled only there, a library of its own in a sub-folder may be
#     built with another include path, a relative include ("../store/X.h")
#     finds its file beside the includer, and the preprocessor sees neither
#     the branches it does not take nor an angle-bracket header it cannot
#     find, so neither the build nor its dependency list would notice.
#  4. the sealed layer SEALED (the database) is linked, and its headers
#     included, by the layers of SEALED_USERS alone (the store and the
#     server): no other layer reaches it, not even through the layers it
#     links, so a file above the store that includes a database header fails
#     rule 3 and a library that links it fails here.
# Arguments: LAYERS (bottom first, comma-separated), LINKS (the file of each
# library's link list), SOURCE_ROOT, SEALED and SEALED_USERS (comma-separated;
# without SEALED rule 4 is skipped), and for rule 2 INCLUDE_ROOT, CXX and
# WORK (without INCLUDE_ROOT rule 2 is skipped: the test of the check runs
# rule 3 on a tree of its own).
string(REPLACE "," ";" layers "${LAYERS}")
file(STRINGS ${LINKS} lines)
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

# What each layer reaches through its links (the links file is bottom first);
# the sealed layer only from its users (rule 4).
string(REPLACE "," ";" sealed_users "${SEALED_USERS}")
foreach(layer IN LISTS declared)
  set(reach_${layer} ${layer})
  foreach(dep IN LISTS direct_${layer})
    list(APPEND reach_${layer} ${reach_${dep}})
  endforeach()
  list(REMOVE_DUPLICATES reach_${layer})
  if(SEALED AND NOT layer STREQUAL SEALED AND NOT layer IN_LIST sealed_users)
    if(SEALED IN_LIST direct_${layer})
      string(APPEND failures "dk_${layer} links dk_${SEALED}, which only ${SEALED_USERS} may link\n")
    endif()
    list(REMOVE_ITEM reach_${layer} ${SEALED})
  endif()
endforeach()

set(declared_probed "")
if(DEFINED INCLUDE_ROOT)
  set(declared_probed ${declared})
  file(MAKE_DIRECTORY ${WORK})
  set(probe ${WORK}/probe.cpp)
endif()
foreach(layer IN LISTS declared_probed)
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

# Rule 3: the text of every file of each layer, whatever its extension and
# whatever #if surrounds its includes (binary files are skipped). The
# preprocessor cannot do this: it sees only the branches it takes and drops an
# angle-bracket header it cannot find. Each #include line ("..." or <...>) is
# resolved on its own: a first path component that names a layer is that
# layer; any other name is taken beside the including file, and counts when
# it lands in a layer's folder ("../store/X.h"); the rest (system and library
# headers) is no layer's.
cmake_path(SET source_norm NORMALIZE "${SOURCE_ROOT}/")
foreach(layer IN LISTS declared)
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${SOURCE_ROOT}/${layer}/*)
  list(SORT files)
  foreach(file IN LISTS files)
    file(READ ${file} head LIMIT 8192 HEX)
    string(REGEX REPLACE "(..)" "\\1 " head "${head}")
    if(head MATCHES "(^| )00 ")
      continue()
    endif()
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
      if(NOT line MATCHES "^[ \t]*#[ \t]*include(_next)?[ \t]*[<\"]([^>\"]+)[>\"]")
        continue()
      endif()
      set(name ${CMAKE_MATCH_2})
      set(other "")
      if(name MATCHES "^([a-z]+)/" AND CMAKE_MATCH_1 IN_LIST declared)
        set(other ${CMAKE_MATCH_1})
      else()
        cmake_path(GET file PARENT_PATH folder)
        cmake_path(SET target NORMALIZE "${folder}/${name}")
        string(FIND "${target}" "${source_norm}" at)
        if(at EQUAL 0)
          cmake_path(RELATIVE_PATH target BASE_DIRECTORY ${source_norm})
          if(target MATCHES "^([a-z]+)/" AND CMAKE_MATCH_1 IN_LIST declared)
            set(other ${CMAKE_MATCH_1})
          endif()
        endif()
      endif()
      if(other AND NOT other IN_LIST reach_${layer})
        file(RELATIVE_PATH shown ${SOURCE_ROOT} ${file})
        string(STRIP "${line}" line)
        string(APPEND failures
          "${shown}: ${line} reaches ${other}, which ${layer} does not link\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
