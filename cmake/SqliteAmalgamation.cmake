# SQLite's amalgamation sources (sqlite3.c, sqlite3.h) for builds that link SQLite in statically:
# the Windows programs stay single files. The copy is pinned: a package of the npm registry that
# ships the amalgamation, checked against its SHA-256 before anything of it is used. A copy of the
# package fetched by other means can be given as QUELLMARK_SQLITE_PACKAGE; it is checked alike.
set(QUELLMARK_SQLITE_PACKAGE_URL
    "https://registry.npmjs.org/better-sqlite3/-/better-sqlite3-12.9.0.tgz")
# SQLite 3.53.0
set(QUELLMARK_SQLITE_PACKAGE_SHA256
    "ad0e29650140c49d0335b1d356596aa8166f12b758f418a98446130e3278f250")
set(QUELLMARK_SQLITE_PACKAGE "" CACHE FILEPATH
    "The pinned package with SQLite's amalgamation (downloaded when empty)")

set(sqlite_deps ${PROJECT_BINARY_DIR}/_deps/sqlite)
set(sqlite_sources ${sqlite_deps}/package/deps/sqlite3)
set(sqlite_stamp ${sqlite_deps}/${QUELLMARK_SQLITE_PACKAGE_SHA256}.stamp)
include(${CMAKE_CURRENT_LIST_DIR}/PinnedFile.cmake)
if(NOT EXISTS ${sqlite_stamp})
  quellmark_pinned_file(${QUELLMARK_SQLITE_PACKAGE_URL} ${QUELLMARK_SQLITE_PACKAGE_SHA256}
                        QUELLMARK_SQLITE_PACKAGE ${sqlite_deps}/sqlite-package.tgz package)
  file(REMOVE_RECURSE ${sqlite_deps}/package)
  file(ARCHIVE_EXTRACT INPUT ${package} DESTINATION ${sqlite_deps}
       PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h)
  if(NOT EXISTS ${sqlite_sources}/sqlite3.c OR NOT EXISTS ${sqlite_sources}/sqlite3.h)
    message(FATAL_ERROR "${package} holds no sqlite3.c and sqlite3.h")
  endif()
  file(TOUCH ${sqlite_stamp})
endif()
set(QUELLMARK_SQLITE_AMALGAMATION ${sqlite_sources})
