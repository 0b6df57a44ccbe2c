# Imported targets for the libraries of the stack, found through pkg-config.
# Each is looked up once here so that the folders only name the targets.

pkg_check_modules(SPEEX REQUIRED IMPORTED_TARGET speex)
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
# The Opus band mode between our clients.
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(WEBRTC_APM REQUIRED IMPORTED_TARGET webrtc-audio-processing)
pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# TLS 1.3 of the control connection, under asio::ssl; the server's key and certificate.
find_package(OpenSSL 3 REQUIRED)

if(NOT PARLAVOX_FUZZ)
  pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
  pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  pkg_check_modules(XI REQUIRED IMPORTED_TARGET xi)
  pkg_check_modules(TOMLPLUSPLUS REQUIRED IMPORTED_TARGET tomlplusplus)
  # sd_notify for parlavox-server as a service; nothing else links it.
  pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
  find_package(CLI11 CONFIG REQUIRED)
  if(PARLAVOX_TESTS)
    find_package(GTest REQUIRED)
    # XTest presses keys in the push-to-talk tests; the programs do not use it.
    pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
    include(GoogleTest)
  endif()
  if(PARLAVOX_BENCH)
    find_package(benchmark REQUIRED)
  endif()
endif()

# Standalone Asio is header-only; it lives in /usr/include.
add_library(parlavox_asio INTERFACE)
target_compile_definitions(parlavox_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(parlavox_asio INTERFACE Threads::Threads)

# The desktop program: Qt 6 Widgets, QtNetwork for the single-instance channel, QtDBus for the
# desktop portal's global shortcuts, Qt Test.
if(PARLAVOX_GUI AND NOT PARLAVOX_FUZZ)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Network DBus)
  if(PARLAVOX_TESTS)
    find_package(Qt6 REQUIRED COMPONENTS Test)
  endif()
endif()

# Router port mapping: miniupnpc has a pkg-config file, libnatpmp only its header and library.
if(NOT PARLAVOX_FUZZ)
  pkg_check_modules(MINIUPNPC REQUIRED IMPORTED_TARGET miniupnpc)
  find_path(NATPMP_INCLUDE_DIR natpmp.h REQUIRED)
  find_library(NATPMP_LIBRARY natpmp REQUIRED)
  add_library(parlavox_natpmp INTERFACE)
  target_include_directories(parlavox_natpmp SYSTEM INTERFACE ${NATPMP_INCLUDE_DIR})
  target_link_libraries(parlavox_natpmp INTERFACE ${NATPMP_LIBRARY})
endif()
