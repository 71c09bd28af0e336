# Linux: everything comes from Debian packages (scripts/install-packages.sh).
# The targets carry the same names as their Windows counterparts in
# windows-deps.cmake, so the rest of the build doesn't care which one it got.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

add_library(morvane::boost INTERFACE IMPORTED)
add_library(morvane::json INTERFACE IMPORTED)
# Beast and Asio are header-only; their users need the thread library.
target_link_libraries(morvane::boost INTERFACE Threads::Threads)

# Debian's libzip CMake config needs its command-line tools installed; RE2 and
# libspng ship only pkg-config files. pkg-config serves all of them alike.
pkg_check_modules(MORVANE_PC_RE2 REQUIRED IMPORTED_TARGET GLOBAL re2)
pkg_check_modules(MORVANE_PC_CURL REQUIRED IMPORTED_TARGET GLOBAL libcurl)
pkg_check_modules(MORVANE_PC_JPEG REQUIRED IMPORTED_TARGET GLOBAL libjpeg)
pkg_check_modules(MORVANE_PC_SPNG REQUIRED IMPORTED_TARGET GLOBAL spng)
pkg_check_modules(MORVANE_PC_ZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
pkg_check_modules(MORVANE_PC_ZLIB REQUIRED IMPORTED_TARGET GLOBAL zlib)

add_library(morvane::re2 ALIAS PkgConfig::MORVANE_PC_RE2)
add_library(morvane::curl ALIAS PkgConfig::MORVANE_PC_CURL)
add_library(morvane::jpeg ALIAS PkgConfig::MORVANE_PC_JPEG)
add_library(morvane::spng ALIAS PkgConfig::MORVANE_PC_SPNG)
add_library(morvane::zip ALIAS PkgConfig::MORVANE_PC_ZIP)
add_library(morvane::zlib ALIAS PkgConfig::MORVANE_PC_ZLIB)

# The ALSA sequencer: MIDI output on Linux.
pkg_check_modules(MORVANE_PC_ALSA REQUIRED IMPORTED_TARGET GLOBAL alsa)
add_library(morvane::alsa ALIAS PkgConfig::MORVANE_PC_ALSA)

# poppler's core (Splash, as pdftoppm uses it): PDF pages rendered inside the
# app host on Linux.
pkg_check_modules(MORVANE_PC_POPPLER REQUIRED IMPORTED_TARGET GLOBAL poppler)
add_library(morvane::poppler ALIAS PkgConfig::MORVANE_PC_POPPLER)
