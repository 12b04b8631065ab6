# A file the build takes from elsewhere, pinned by its SHA-256: the copy that the cache variable
# named `given_variable` names (fetched by other means), or else downloaded from `url` to
# `download`; checked against `sha256` before anything of it is used. `out` names the checked file.
function(quellmark_pinned_file url sha256 given_variable download out)
  set(file ${${given_variable}})
  if(NOT file)
    set(file ${download})
    message(STATUS "Downloading ${url}")
    file(DOWNLOAD ${url} ${file} EXPECTED_HASH SHA256=${sha256} TLS_VERIFY ON STATUS status)
    list(GET status 0 code)
    if(NOT code EQUAL 0)
      list(GET status 1 why)
      message(FATAL_ERROR "${url} could not be downloaded (${why}); give a copy of it as "
                          "-D${given_variable}=FILE")
    endif()
  endif()
  file(SHA256 ${file} got)
  if(NOT got STREQUAL sha256)
    message(FATAL_ERROR "${file}: SHA-256 ${got}, expected ${sha256}")
  endif()
  set(${out} ${file} PARENT_SCOPE)
endfunction()
