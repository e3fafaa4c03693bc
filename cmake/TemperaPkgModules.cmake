# tempera_pkg_modules(<name> [QUIET] <module>...): the imported target
# PkgConfig::<name> with the compile and link flags pkg-config gives for the
# modules, and <name>_FOUND. Fails the configuration when a module is missing,
# unless QUIET. Both functions here need find_package(PkgConfig) first.
#
# FindPkgConfig's pkg_check_modules asks pkg-config about a dozen questions
# per call, and for grpc++ (a hundred absl modules behind it) each answer
# takes pkg-config about half a second; this asks two. Used by the build and
# by the installed package's config file.
function(tempera_pkg_modules name)
  cmake_parse_arguments(ARG "QUIET" "" "" ${ARGN})
  set(modules ${ARG_UNPARSED_ARGUMENTS})
  set(found TRUE)
  foreach(part cflags libs)
    execute_process(COMMAND "${PKG_CONFIG_EXECUTABLE}" --${part} ${modules}
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
      set(found FALSE)
      break()
    endif()
    separate_arguments(${part} UNIX_COMMAND "${out}")
  endforeach()
  set(${name}_FOUND ${found} PARENT_SCOPE)
  if(NOT found)
    if(NOT ARG_QUIET)
      message(FATAL_ERROR "pkg-config cannot find ${modules}: ${err}")
    endif()
    return()
  endif()

  set(includes)
  set(compile_options)
  foreach(word IN LISTS cflags)
    if(word MATCHES "^-I(.+)")
      list(APPEND includes "${CMAKE_MATCH_1}")
    else()
      list(APPEND compile_options "${word}")
    endif()
  endforeach()
  set(link_dirs)
  set(link_items)
  set(link_options)
  foreach(word IN LISTS libs)
    if(word MATCHES "^-L(.+)")
      list(APPEND link_dirs "${CMAKE_MATCH_1}")
    elseif(word MATCHES "^-l.")
      list(APPEND link_items "${word}")
    else()
      list(APPEND link_options "${word}")
    endif()
  endforeach()
  if(NOT TARGET PkgConfig::${name})
    add_library(PkgConfig::${name} INTERFACE IMPORTED)
  endif()
  set_target_properties(PkgConfig::${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${includes}"
    INTERFACE_COMPILE_OPTIONS "${compile_options}"
    INTERFACE_LINK_DIRECTORIES "${link_dirs}"
    INTERFACE_LINK_LIBRARIES "${link_items}"
    INTERFACE_LINK_OPTIONS "${link_options}")
endfunction()

# tempera_pkg_static_libraries(<variable> <module>...): the names of the
# libraries (-l<name>) a static link of the modules needs, in link order.
function(tempera_pkg_static_libraries variable)
  execute_process(COMMAND "${PKG_CONFIG_EXECUTABLE}" --static --libs-only-l ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config cannot find ${ARGN}: ${err}")
  endif()
  separate_arguments(words UNIX_COMMAND "${out}")
  set(names)
  foreach(word IN LISTS words)
    if(word MATCHES "^-l(.+)")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${variable} ${names} PARENT_SCOPE)
endfunction()
