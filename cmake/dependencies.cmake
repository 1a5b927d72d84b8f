# The libraries the game builds on, found once for the game's project and for the
# fuzzers' (fuzzers/CMakeLists.txt), which builds the same libraries from the same files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2 SDL2_ttf SDL2_mixer SDL2_image)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(IMAGEQUANT REQUIRED IMPORTED_TARGET imagequant)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
find_package(CLI11 REQUIRED)
find_package(Threads REQUIRED)
# Networking: standalone Asio, header-only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
# Dialogs: Dear ImGui (drawn through our own SDL renderer backend).
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
# The login exchange: HTTP through libcurl, the cipher through Crypto++.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
# The host's port on home routers: UPnP IGD through miniupnpc, NAT-PMP through libnatpmp
# (which ships no pkg-config file).
pkg_check_modules(MINIUPNPC REQUIRED IMPORTED_TARGET miniupnpc)
find_path(NATPMP_INCLUDE_DIR natpmp.h REQUIRED)
find_library(NATPMP_LIBRARY natpmp REQUIRED)
# A window without a GPU on X11: Xlib and MIT-SHM, for the shared image its pictures go
# through (src/platform/x11_present.cpp, the one file that may include them, with
# x11_events.cpp for the descriptor of SDL's own X connection).
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xext)
find_path(XLIB_INCLUDE_DIR X11/Xlib.h REQUIRED)
