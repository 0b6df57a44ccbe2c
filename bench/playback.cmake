# Per-user playback: the CPU one client spends on hearing several talking users (decoding and
# mixing) on the stepped virtual device.
if(TARGET parlavox_audio)
  parlavox_bench(playback_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/playback_bench.cpp
    LIBS parlavox_audio parlavox_opus PkgConfig::SPEEX benchmark::benchmark)
endif()
