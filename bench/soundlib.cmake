# The sound mixer: 32 playing streams mixed at 44100 Hz while their rates move, as a share of one core.
if(TARGET parlavox_soundlib)
  parlavox_bench(soundlib_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/soundlib_bench.cpp
    LIBS parlavox_soundlib benchmark::benchmark benchmark::benchmark_main)
endif()
