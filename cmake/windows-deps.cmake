# Imported targets for the Windows cross build, named as in linux-deps.cmake.
# MORVANE_WINDOWS_DEPS is the prefix that scripts/build-windows-deps.sh
# prints: static libraries built from Debian's sources.
include_guard(GLOBAL)

if(NOT MORVANE_WINDOWS_DEPS)
  message(FATAL_ERROR
    "MORVANE_WINDOWS_DEPS is not set. Build the Windows libraries and pass their prefix:\n"
    "  cmake -DMORVANE_WINDOWS_DEPS=$(scripts/build-windows-deps.sh | tail -n1) ...")
endif()
if(NOT IS_ABSOLUTE "${MORVANE_WINDOWS_DEPS}" OR NOT IS_DIRECTORY "${MORVANE_WINDOWS_DEPS}/lib")
  message(FATAL_ERROR
    "MORVANE_WINDOWS_DEPS=${MORVANE_WINDOWS_DEPS} is not the absolute path of a prefix made by "
    "scripts/build-windows-deps.sh (the cache may have been cleared: run the script again).")
endif()

set(_deps "${MORVANE_WINDOWS_DEPS}")
set(_mingw /usr/x86_64-w64-mingw32)

function(_morvane_static_lib name file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is missing: run scripts/build-windows-deps.sh again.")
  endif()
  add_library(morvane::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(morvane::${name} PROPERTIES
    IMPORTED_LOCATION "${file}"
    IMPORTED_LINK_INTERFACE_LANGUAGES "${ARGN}")
endfunction()

# Only the symlinks boost and nlohmann: /usr/include itself would hide the
# MinGW headers.
add_library(morvane::boost INTERFACE IMPORTED GLOBAL)
target_include_directories(morvane::boost INTERFACE "${_deps}/headers")
add_library(morvane::json INTERFACE IMPORTED GLOBAL)
target_include_directories(morvane::json INTERFACE "${_deps}/headers")

# Debian's libz-mingw-w64-dev; libz.a by full path, as the sysroot also has
# libz.dll.a, which would make the programs need zlib1.dll.
_morvane_static_lib(zlib "${_mingw}/lib/libz.a" C)
target_include_directories(morvane::zlib INTERFACE "${_mingw}/include")

_morvane_static_lib(re2 "${_deps}/lib/libre2.a" CXX)
target_include_directories(morvane::re2 INTERFACE "${_deps}/include")

_morvane_static_lib(jpeg "${_deps}/lib/libjpeg.a" C)
target_include_directories(morvane::jpeg INTERFACE "${_deps}/include")

# Without SPNG_STATIC, spng.h declares its functions dllimport.
_morvane_static_lib(spng "${_deps}/lib/libspng.a" C)
target_include_directories(morvane::spng INTERFACE "${_deps}/include")
target_compile_definitions(morvane::spng INTERFACE SPNG_STATIC)
target_link_libraries(morvane::spng INTERFACE morvane::zlib)

# zipconf.h of this static build already defines ZIP_STATIC.
# bcrypt: Windows cryptography for WinZip AES; advapi32: its random numbers.
_morvane_static_lib(zip "${_deps}/lib/libzip.a" C)
target_include_directories(morvane::zip INTERFACE "${_deps}/include")
target_link_libraries(morvane::zip INTERFACE morvane::zlib bcrypt advapi32)

# Schannel TLS and SSPI; secur32 is loaded at run time by curl itself.
_morvane_static_lib(curl "${_deps}/lib/libcurl.a" C)
target_include_directories(morvane::curl INTERFACE "${_deps}/include")
target_compile_definitions(morvane::curl INTERFACE CURL_STATICLIB)
target_link_libraries(morvane::curl INTERFACE morvane::zlib ws2_32 crypt32 bcrypt advapi32)

unset(_deps)
unset(_mingw)
