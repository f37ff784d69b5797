# The server's layers, bottom first. Every folder of src/ named here is one
# static library, dk_<folder>, declared in the folder's own CMakeLists.txt:
#
#   dk_layer(db DEPENDS base platform)
#
# A layer may depend only on layers below it in this list (dk_layer refuses
# anything else when the build is configured), and a library sees only the
# headers of itself and of the layers it depends on, directly or through
# them: its include root is a folder of links to exactly those source
# folders, so an include that climbs a layer, or reaches a layer the library
# does not declare, fails to compile. The test "Layers" checks both again on
# the finished build (tests/layers.cmake).
set(DKSRV_LAYERS platform base db net wire cache text store background session commands server)

# The database layer is the store's business: only the store, which owns
# every statement and transaction, and the server, which opens the database,
# may link it or include its headers. Every other layer reaches the archive
# through the store's operations, and the store's headers do not pass the
# database's headers on: a layer above the store does not see them even
# though it links the store (dk_layer refuses a link, the include root leaves
# the folder out, and the test "Layers" checks both on every file).
set(DKSRV_SEALED_LAYER db)
set(DKSRV_SEALED_USERS store server)

# Where the include roots of the layers are made.
set(DKSRV_LAYER_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/layers)

function(dk_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS")
  list(FIND DKSRV_LAYERS ${name} own)
  if(own EQUAL -1)
    message(FATAL_ERROR "dk_layer(${name}): not a layer of DKSRV_LAYERS")
  endif()

  # Itself and everything below it that it reaches through its dependencies.
  set(visible ${name})
  foreach(dep IN LISTS arg_DEPENDS)
    list(FIND DKSRV_LAYERS ${dep} index)
    if(index EQUAL -1 OR NOT index LESS own)
      message(FATAL_ERROR "dk_layer(${name}): '${dep}' is not a layer below ${name}; a layer links only downward")
    endif()
    if(dep STREQUAL DKSRV_SEALED_LAYER AND NOT name IN_LIST DKSRV_SEALED_USERS)
      message(FATAL_ERROR "dk_layer(${name}): only ${DKSRV_SEALED_USERS} may use '${dep}'; "
                          "reach the archive through the store's operations")
    endif()
    get_property(dep_visible GLOBAL PROPERTY DKSRV_LAYER_VISIBLE_${dep})
    if(NOT DEFINED dep_visible OR dep_visible STREQUAL "")
      message(FATAL_ERROR "dk_layer(${name}): layer '${dep}' has no library (declare it first)")
    endif()
    list(APPEND visible ${dep_visible})
  endforeach()
  list(REMOVE_DUPLICATES visible)
  if(NOT name IN_LIST DKSRV_SEALED_USERS AND NOT name STREQUAL DKSRV_SEALED_LAYER)
    list(REMOVE_ITEM visible ${DKSRV_SEALED_LAYER})
  endif()
  set_property(GLOBAL PROPERTY DKSRV_LAYER_VISIBLE_${name} ${visible})
  set_property(GLOBAL APPEND PROPERTY DKSRV_LAYER_LIBRARIES ${name})

  # The include root: one link per visible source folder.
  set(root ${DKSRV_LAYER_INCLUDE_ROOT}/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(layer IN LISTS visible)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${layer} ${root}/${layer} SYMBOLIC)
  endforeach()

  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(NOT sources)
    message(FATAL_ERROR "dk_layer(${name}): src/${name} has no sources")
  endif()
  add_library(dk_${name} STATIC ${sources})
  target_include_directories(dk_${name} PRIVATE ${root})
  dk_fast_build(dk_${name} DKSRV_UNITY_EXCLUDED_LAYERS ${name})
  foreach(dep IN LISTS arg_DEPENDS)
    target_link_libraries(dk_${name} PUBLIC dk_${dep})
  endforeach()
endfunction()

# Every layer folder that holds sources must declare its library.
function(dk_check_layer_folders)
  get_property(declared GLOBAL PROPERTY DKSRV_LAYER_LIBRARIES)
  foreach(layer IN LISTS DKSRV_LAYERS)
    file(GLOB sources ${PROJECT_SOURCE_DIR}/src/${layer}/*.cpp)
    if(sources AND NOT layer IN_LIST declared)
      message(FATAL_ERROR "src/${layer} holds sources but declares no library: add src/${layer}/CMakeLists.txt "
                          "with dk_layer(${layer} DEPENDS <the lower layers it uses>)")
    endif()
  endforeach()
  file(GLOB folders LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/*)
  foreach(folder IN LISTS folders)
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${folder} AND NOT folder IN_LIST DKSRV_LAYERS)
      message(FATAL_ERROR "src/${folder} is no layer: name it in DKSRV_LAYERS (cmake/DkLayers.cmake) at its place")
    endif()
  endforeach()
endfunction()
