# Third-party libraries, all from Debian packages (scripts/bootstrap.sh).
#
# With TP_STATIC_DEPS on (the default outside sanitizer builds), the program
# links gRPC, absl, protobuf, OpenSSL, ICU, TurboJPEG and libwebp from their
# static archives: it starts once per request, and the dynamic loader's work
# before main() is most of what a request that needs no network costs. Every
# other target (libraries, tests, tools) links the shared libraries.
# Debian ships libspng, fpzip and ISA-L as shared libraries only, and fpzip
# brings libstdc++.so with it: the client library opens them with dlopen when
# an image first needs them (client/src/lazy_library.h) and takes only their
# headers from tp::codec_headers. tp::spng and tp::fpzip link them, for tests,
# benchmarks and the stand-in server that call them directly.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)

set(TP_GRPC_MODULES grpc++ protobuf)
set(TP_ICU_MODULES icu-uc)
set(TP_CRYPTO_MODULES libcrypto)
set(TP_IMAGE_MODULES libturbojpeg libwebp libwebpdemux zlib)
include(${CMAKE_CURRENT_LIST_DIR}/TemperaPkgModules.cmake)
tempera_pkg_modules(TP_GRPC ${TP_GRPC_MODULES})
tempera_pkg_modules(TP_ICU ${TP_ICU_MODULES})
tempera_pkg_modules(TP_CRYPTO ${TP_CRYPTO_MODULES})
tempera_pkg_modules(TP_IMAGE ${TP_IMAGE_MODULES})
tempera_pkg_modules(TP_SPNG spng)
tempera_pkg_modules(TP_ISAL libisal)
find_package(fpzip REQUIRED)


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

# tp::grpc (gRPC C++, protobuf, OpenSSL), tp::icu (ICU common), tp::crypto
# (OpenSSL's libcrypto), tp::image (TurboJPEG, libwebp with its demuxer, zlib),
# tp::codec_headers (spng.h, fpzip.h, ISA-L's headers and dlopen), tp::spng and tp::fpzip.
add_library(tp_grpc INTERFACE)
add_library(tp_icu INTERFACE)
add_library(tp_crypto INTERFACE)
add_library(tp_image INTERFACE)
add_library(tp_codec_headers INTERFACE)
add_library(tp_spng INTERFACE)
add_library(tp_fpzip INTERFACE)
target_include_directories(tp_codec_headers SYSTEM INTERFACE
                           $<TARGET_PROPERTY:PkgConfig::TP_SPNG,INTERFACE_INCLUDE_DIRECTORIES>
                           $<TARGET_PROPERTY:PkgConfig::TP_ISAL,INTERFACE_INCLUDE_DIRECTORIES>
                           $<TARGET_PROPERTY:fpzip::fpzip,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(tp_codec_headers INTERFACE ${CMAKE_DL_LIBS})
target_link_libraries(tp_spng INTERFACE PkgConfig::TP_SPNG)
target_link_libraries(tp_fpzip INTERFACE fpzip::fpzip)
# Libraries, tests and tools link the shared libraries; the per-request
# programs (tp_per_request_program below) link the static archives instead,
# chosen by a property of the program being linked.
target_link_libraries(tp_grpc INTERFACE PkgConfig::TP_GRPC Threads::Threads)
target_link_libraries(tp_icu INTERFACE PkgConfig::TP_ICU)
target_link_libraries(tp_crypto INTERFACE PkgConfig::TP_CRYPTO)
target_link_libraries(tp_image INTERFACE PkgConfig::TP_IMAGE)
if(TP_LINK_STATIC)
  # One group of static archives, scanned until nothing more resolves, with
  # the system libraries after it.
  set(static_modules ${TP_GRPC_MODULES} ${TP_ICU_MODULES} ${TP_CRYPTO_MODULES} ${TP_IMAGE_MODULES})
  tempera_pkg_static_libraries(static_libraries ${static_modules})
  set(system_libs dl pthread rt m atomic)
  set(archives)
  set(system)
  foreach(lib IN LISTS static_libraries)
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
  target_link_libraries(tp_static_deps INTERFACE "$<LINK_GROUP:RESCAN,${archive_group}>" ${system}
                                                 Threads::Threads)
  # In a program marked TP_STATIC_PROGRAM, the shared libraries' link items
  # give way to the archive group (their headers are the same).
  set(static_program "$<BOOL:$<TARGET_PROPERTY:TP_STATIC_PROGRAM>>")
  foreach(dep grpc icu crypto image)
    get_target_property(shared tp_${dep} INTERFACE_LINK_LIBRARIES)
    list(TRANSFORM shared REPLACE "(.+)" "$<$<NOT:${static_program}>:\\1>")
    set_target_properties(tp_${dep} PROPERTIES INTERFACE_LINK_LIBRARIES "${shared};$<${static_program}:tp_static_deps>")
  endforeach()
endif()
# What an installed copy of a library needs in place of each of these targets
# (which stay in the build, with the archive group of the static programs):
# its pkg-config modules and its other link items.
set_target_properties(tp_grpc PROPERTIES TP_PACKAGE_MODULES "${TP_GRPC_MODULES}" TP_PACKAGE_LIBS Threads::Threads)
set_target_properties(tp_icu PROPERTIES TP_PACKAGE_MODULES "${TP_ICU_MODULES}")
set_target_properties(tp_crypto PROPERTIES TP_PACKAGE_MODULES "${TP_CRYPTO_MODULES}")
set_target_properties(tp_image PROPERTIES TP_PACKAGE_MODULES "${TP_IMAGE_MODULES}")
set_target_properties(tp_codec_headers PROPERTIES TP_PACKAGE_LIBS "${CMAKE_DL_LIBS}")

add_library(tp::grpc ALIAS tp_grpc)
add_library(tp::icu ALIAS tp_icu)
add_library(tp::crypto ALIAS tp_crypto)
add_library(tp::image ALIAS tp_image)
add_library(tp::codec_headers ALIAS tp_codec_headers)
add_library(tp::spng ALIAS tp_spng)
add_library(tp::fpzip ALIAS tp_fpzip)

# A program started once per request: the static archives, libstdc++ and
# libgcc linked in.
function(tp_per_request_program target)
  if(TP_LINK_STATIC)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -no-pie -Wl,--gc-sections)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF TP_STATIC_PROGRAM ON)
  endif()
endfunction()

# tp_link_packaged(target PUBLIC|PRIVATE dep...): links each tp::<dep> to a
# library that is installed, in the build tree only, and adds the dependency's
# TP_PACKAGE_MODULES and TP_PACKAGE_LIBS to the target's own, from which the
# installed package's link interface and pkg-config file are written
# (client/CMakeLists.txt).
function(tp_link_packaged target scope)
  foreach(dep IN LISTS ARGN)
    target_link_libraries(${target} ${scope} $<BUILD_INTERFACE:tp::${dep}>)
    foreach(property TP_PACKAGE_MODULES TP_PACKAGE_LIBS)
      get_target_property(values tp_${dep} ${property})
      if(values)
        set_property(TARGET ${target} APPEND PROPERTY ${property} ${values})
      endif()
    endforeach()
  endforeach()
endfunction()
