# libmicrohttpd for builds without Debian's library (the Windows programs): the very source Debian
# 12 builds its package from, pinned, its SHA-256 checked before anything of it is used, with
# Debian's patch applied, so that both builds serve with the same code. Built here once, as a
# static library without TLS (the Windows programs serve behind a TLS proxy), with the compiler of
# this build. Copies fetched by other means can be given as QUELLMARK_MICROHTTPD_ORIG and
# QUELLMARK_MICROHTTPD_DEBIAN; they are checked alike. Defines the target quellmark_microhttpd.
set(microhttpd_pool "http://deb.debian.org/debian/pool/main/libm/libmicrohttpd")
# 0.9.75-6 (bookworm)
set(QUELLMARK_MICROHTTPD_ORIG_URL "${microhttpd_pool}/libmicrohttpd_0.9.75.orig.tar.xz")
set(QUELLMARK_MICROHTTPD_ORIG_SHA256
    "796e7e217a4802679fcac667a4e98501c53185dcf50ca0583870e84192620131")
set(QUELLMARK_MICROHTTPD_DEBIAN_URL "${microhttpd_pool}/libmicrohttpd_0.9.75-6.debian.tar.xz")
set(QUELLMARK_MICROHTTPD_DEBIAN_SHA256
    "566c247bfbf67e20858705ae695f58db747d50ed8512f2bc46a28bef9086e5af")
set(QUELLMARK_MICROHTTPD_ORIG "" CACHE FILEPATH
    "The pinned libmicrohttpd source (downloaded when empty)")
set(QUELLMARK_MICROHTTPD_DEBIAN "" CACHE FILEPATH
    "The pinned Debian packaging of libmicrohttpd with its patches (downloaded when empty)")

set(microhttpd_deps ${PROJECT_BINARY_DIR}/_deps/microhttpd)
set(microhttpd_install ${microhttpd_deps}/install)
set(microhttpd_stamp
    ${microhttpd_deps}/${QUELLMARK_MICROHTTPD_ORIG_SHA256}-${QUELLMARK_MICROHTTPD_DEBIAN_SHA256}.stamp)

include(${CMAKE_CURRENT_LIST_DIR}/PinnedFile.cmake)
if(NOT EXISTS ${microhttpd_stamp})
  file(REMOVE_RECURSE ${microhttpd_deps})
  file(MAKE_DIRECTORY ${microhttpd_deps} ${microhttpd_deps}/build)
  quellmark_pinned_file(${QUELLMARK_MICROHTTPD_ORIG_URL} ${QUELLMARK_MICROHTTPD_ORIG_SHA256}
                        QUELLMARK_MICROHTTPD_ORIG ${microhttpd_deps}/orig.tar.xz orig)
  quellmark_pinned_file(${QUELLMARK_MICROHTTPD_DEBIAN_URL} ${QUELLMARK_MICROHTTPD_DEBIAN_SHA256}
                        QUELLMARK_MICROHTTPD_DEBIAN ${microhttpd_deps}/debian.tar.xz debian)
  file(ARCHIVE_EXTRACT INPUT ${orig} DESTINATION ${microhttpd_deps}/source)
  file(ARCHIVE_EXTRACT INPUT ${debian} DESTINATION ${microhttpd_deps}/source)
  set(top ${microhttpd_deps}/source/libmicrohttpd-0.9.75)
  if(NOT EXISTS ${top}/configure)
    message(FATAL_ERROR "${orig} holds no libmicrohttpd-0.9.75/configure")
  endif()
  # Debian's patches, in the order of its series file.
  file(STRINGS ${microhttpd_deps}/source/debian/patches/series patches REGEX "^[^#]")
  find_program(QUELLMARK_PATCH patch REQUIRED)
  foreach(p IN LISTS patches)
    execute_process(COMMAND ${QUELLMARK_PATCH} -p1 -i ${microhttpd_deps}/source/debian/patches/${p}
                    WORKING_DIRECTORY ${top} RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "Debian's patch ${p} does not apply to libmicrohttpd")
    endif()
  endforeach()
  message(STATUS "Building libmicrohttpd for ${CMAKE_SYSTEM_NAME}")
  execute_process(
    COMMAND ${top}/configure --host=x86_64-w64-mingw32 "CC=${CMAKE_C_COMPILER}"
            --prefix=${microhttpd_install} --enable-static --disable-shared --with-threads=auto
            --disable-https --without-gnutls --disable-curl --disable-doc --disable-examples
            --disable-nls --disable-postprocessor --disable-dauth --disable-bauth
            --enable-messages
    WORKING_DIRECTORY ${microhttpd_deps}/build RESULT_VARIABLE rc
    OUTPUT_FILE ${microhttpd_deps}/configure.log ERROR_FILE ${microhttpd_deps}/configure.log)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "libmicrohttpd's configure failed: see ${microhttpd_deps}/configure.log")
  endif()
  include(ProcessorCount)
  ProcessorCount(jobs)
  if(jobs EQUAL 0)
    set(jobs 2)
  endif()
  execute_process(COMMAND make -j${jobs} install WORKING_DIRECTORY ${microhttpd_deps}/build
                  RESULT_VARIABLE rc OUTPUT_FILE ${microhttpd_deps}/make.log
                  ERROR_FILE ${microhttpd_deps}/make.log)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${microhttpd_install}/lib/libmicrohttpd.a)
    message(FATAL_ERROR "libmicrohttpd did not build: see ${microhttpd_deps}/make.log")
  endif()
  file(TOUCH ${microhttpd_stamp})
endif()

add_library(quellmark_microhttpd STATIC IMPORTED GLOBAL)
set_target_properties(quellmark_microhttpd PROPERTIES
  IMPORTED_LOCATION ${microhttpd_install}/lib/libmicrohttpd.a
  INTERFACE_INCLUDE_DIRECTORIES ${microhttpd_install}/include
  INTERFACE_LINK_LIBRARIES ws2_32)
