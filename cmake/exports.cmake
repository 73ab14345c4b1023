# The export table of every deployed library is a .def file: on Windows the
# .def itself, on Linux a version script made from its names, so that each
# library exports what its table names and nothing else (no C++ internals,
# no test controls). A test build of a platform stand-in adds a second table
# of its test controls (VX_TEST_SEAMS).

# vx_export_table(target table [more tables...]): the export table of target,
# the union of the tables' EXPORTS lines (the first table's LIBRARY line).
function(vx_export_table target table)
  set(library "")
  set(entries "")
  set(names "")
  foreach(file ${table} ${ARGN})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(STRINGS ${file} lines)
    set(inside FALSE)
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      if(line STREQUAL "" OR line MATCHES "^;")
        continue()
      elseif(line MATCHES "^LIBRARY")
        if(library STREQUAL "")
          set(library "${line}")
        endif()
      elseif(line STREQUAL "EXPORTS")
        set(inside TRUE)
      elseif(inside)
        string(APPEND entries "  ${line}\n")
        string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_]*" name "${line}")
        string(APPEND names "    ${name};\n")
      endif()
    endforeach()
  endforeach()
  set(dir ${CMAKE_BINARY_DIR}/exports)
  if(WIN32)
    file(CONFIGURE OUTPUT ${dir}/${target}.def CONTENT "${library}\nEXPORTS\n${entries}" @ONLY)
    target_sources(${target} PRIVATE ${dir}/${target}.def)
  else()
    file(CONFIGURE OUTPUT ${dir}/${target}.map CONTENT "{\n  global:\n${names}  local:\n    *;\n};\n" @ONLY)
    target_link_options(${target} PRIVATE -Wl,--version-script=${dir}/${target}.map)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${dir}/${target}.map)
  endif()
endfunction()
