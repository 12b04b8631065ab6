# cpp-httplib's header for builds without Debian's library (the Windows programs): the very
# source Debian 12 builds its package from, pinned, its SHA-256 checked before anything of it is
# used, with Debian's patch applied (the security fix Debian ships), so that both builds serve with
# the same code. Copies fetched by other means can be given as QUELLMARK_HTTPLIB_ORIG and
# QUELLMARK_HTTPLIB_DEBIAN; they are checked alike. Sets QUELLMARK_HTTPLIB_INCLUDE.
set(httplib_pool "http://deb.debian.org/debian/pool/main/c/cpp-httplib")
# 0.11.4+ds-1+deb12u1 (bookworm)
set(QUELLMARK_HTTPLIB_ORIG_URL "${httplib_pool}/cpp-httplib_0.11.4+ds.orig.tar.xz")
set(QUELLMARK_HTTPLIB_ORIG_SHA256
    "8b1a5df569003b6a4f24c68489bbda5c64aec94697bdc9ebba5d79408b2ae7eb")
set(QUELLMARK_HTTPLIB_DEBIAN_URL "${httplib_pool}/cpp-httplib_0.11.4+ds-1+deb12u1.debian.tar.xz")
set(QUELLMARK_HTTPLIB_DEBIAN_SHA256
    "a0adf8a38610806f6d94ba69839438635e5e6580775e28ff31d6a081e34f1484")
set(QUELLMARK_HTTPLIB_ORIG "" CACHE FILEPATH "The pinned cpp-httplib source (downloaded when empty)")
set(QUELLMARK_HTTPLIB_DEBIAN "" CACHE FILEPATH
    "The pinned Debian packaging of cpp-httplib with its patches (downloaded when empty)")

set(httplib_deps ${PROJECT_BINARY_DIR}/_deps/httplib)
set(QUELLMARK_HTTPLIB_INCLUDE ${httplib_deps}/include)
set(httplib_stamp ${httplib_deps}/${QUELLMARK_HTTPLIB_ORIG_SHA256}-${QUELLMARK_HTTPLIB_DEBIAN_SHA256}.stamp)

include(${CMAKE_CURRENT_LIST_DIR}/PinnedFile.cmake)
if(NOT EXISTS ${httplib_stamp})
  file(REMOVE_RECURSE ${httplib_deps})
  file(MAKE_DIRECTORY ${httplib_deps} ${QUELLMARK_HTTPLIB_INCLUDE})
  quellmark_pinned_file(${QUELLMARK_HTTPLIB_ORIG_URL} ${QUELLMARK_HTTPLIB_ORIG_SHA256}
                        QUELLMARK_HTTPLIB_ORIG ${httplib_deps}/orig.tar.xz orig)
  quellmark_pinned_file(${QUELLMARK_HTTPLIB_DEBIAN_URL} ${QUELLMARK_HTTPLIB_DEBIAN_SHA256}
                        QUELLMARK_HTTPLIB_DEBIAN ${httplib_deps}/debian.tar.xz debian)
  file(ARCHIVE_EXTRACT INPUT ${orig} DESTINATION ${httplib_deps}/source)
  file(ARCHIVE_EXTRACT INPUT ${debian} DESTINATION ${httplib_deps}/source)
  file(GLOB top LIST_DIRECTORIES true ${httplib_deps}/source/*-cpp-httplib-*)
  if(NOT top OR NOT EXISTS ${top}/httplib.h)
    message(FATAL_ERROR "${orig} holds no httplib.h")
  endif()
  # Debian's patches, in the order of its series file.
  file(STRINGS ${httplib_deps}/source/debian/patches/series patches REGEX "^[^#]")
  find_program(QUELLMARK_PATCH patch REQUIRED)
  foreach(p IN LISTS patches)
    execute_process(COMMAND ${QUELLMARK_PATCH} -p1 -i ${httplib_deps}/source/debian/patches/${p}
                    WORKING_DIRECTORY ${top} RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "Debian's patch ${p} does not apply to cpp-httplib")
    endif()
  endforeach()
  file(COPY ${top}/httplib.h DESTINATION ${QUELLMARK_HTTPLIB_INCLUDE})
  file(TOUCH ${httplib_stamp})
endif()
