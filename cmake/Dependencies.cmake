# Third-party libraries, all from Debian packages (scripts/bootstrap.sh).
#
# With TP_STATIC_DEPS on (the default outside sanitizer builds), gRPC, absl,
# protobuf, OpenSSL and ICU are linked from their static archives: the
# program starts once per request, and the dynamic loader's work before
# main() is most of what a request that needs no network costs.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)

pkg_check_modules(TP_GRPC REQUIRED IMPORTED_TARGET grpc++ protobuf)
pkg_check_modules(TP_ICU REQUIRED IMPORTED_TARGET icu-uc)


find_program(TP_PROTOC protoc REQUIRED)
find_program(TP_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
# FlatBuffers: the schema compiler, and the header-only builder and reader
# runtime (nothing to link, static or not).
find_program(TP_FLATC flatc REQUIRED)
find_path(TP_FLATBUFFERS_INCLUDE_DIR flatbuffers/flatbuffers.h REQUIRED)

set(TP_LINK_STATIC OFF)
if(TP_STATIC_DEPS AND NOT TP_SANITIZE)
  set(TP_LINK_STATIC ON)
endif()

# tp::grpc (gRPC C++, protobuf, OpenSSL) and tp::icu (ICU common).
add_library(tp_grpc INTERFACE)
add_library(tp_icu INTERFACE)
if(TP_LINK_STATIC)
  # One group of static archives, scanned until nothing more resolves, with
  # the system libraries after it.
  pkg_check_modules(TP_STATIC_SET REQUIRED grpc++ protobuf icu-uc)
  set(system_libs dl pthread rt m atomic)
  set(archives)
  set(system)
  foreach(lib IN LISTS TP_STATIC_SET_STATIC_LIBRARIES)
    if(lib IN_LIST system_libs)
      list(APPEND system ${lib})
      continue()
    endif()
    find_library(TP_ARCHIVE_${lib} NAMES lib${lib}.a REQUIRED)
    list(APPEND archives ${TP_ARCHIVE_${lib}})
  endforeach()
  list(REMOVE_DUPLICATES archives)
  list(REMOVE_DUPLICATES system)
  string(REPLACE ";" "," archive_group "${archives}")
  add_library(tp_static_deps INTERFACE)
  target_include_directories(tp_static_deps SYSTEM INTERFACE ${TP_STATIC_SET_INCLUDE_DIRS})
  target_link_libraries(tp_static_deps INTERFACE "$<LINK_GROUP:RESCAN,${archive_group}>" ${system}
                                                 Threads::Threads)
  target_link_libraries(tp_grpc INTERFACE tp_static_deps)
  target_link_libraries(tp_icu INTERFACE tp_static_deps)
else()
  target_link_libraries(tp_grpc INTERFACE PkgConfig::TP_GRPC Threads::Threads)
  target_link_libraries(tp_icu INTERFACE PkgConfig::TP_ICU)
endif()
add_library(tp::grpc ALIAS tp_grpc)
add_library(tp::icu ALIAS tp_icu)

# A program started once per request: libstdc++ and libgcc linked in as well.
function(tp_per_request_program target)
  if(TP_LINK_STATIC)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -no-pie -Wl,--gc-sections)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  endif()
endfunction()
