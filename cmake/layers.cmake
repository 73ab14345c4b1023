# The folders of the module, the engine and the tool are layers, and the
# build holds them to it: a source reaches only the headers of its own folder
# and of the libraries its target links, so an include that runs up or
# sideways finds no file and the build stops there.
#
# Headers are included as "folder/name.h". In place of the source root, which
# would show every folder to everyone, each layer puts on the include path a
# folder of its own under the build tree that holds a single link, named
# after the layer's folder, to that folder. PUBLIC links pass a layer's
# headers on to whoever links it (its headers include theirs); PRIVATE links
# serve its own sources only.

# vx_layer_headers(target): the include path of `target` gets its folder
# (the current source folder) as "folder/...", for itself and for whoever
# links it. A library's `target`_headers carries the same path alone, for a
# user of the headers that does not link the code (the engine loads the
# module at run time and compiles against its interface).
function(vx_layer_headers target)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  cmake_path(GET folder PARENT_PATH parent)
  file(MAKE_DIRECTORY ${root}/${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    return()
  endif()
  add_library(${target}_headers INTERFACE)
  target_include_directories(${target}_headers INTERFACE ${root})
endfunction()

# vx_module_layer(target [OBJECT] sources...): one folder of the module as a
# library. The module uses no exceptions and no RTTI, and exports only what
# its export table names.
function(vx_module_layer target)
  set(type STATIC)
  if(ARGV1 STREQUAL "OBJECT")
    set(type OBJECT)
    list(POP_FRONT ARGN)
  endif()
  add_library(${target} ${type} ${ARGN})
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -fvisibility=hidden)
  vx_layer_headers(${target})
endfunction()
