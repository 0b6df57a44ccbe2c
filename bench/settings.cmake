# The settings file: one setter (a whole atomic save), one getter, and the legacy import.
if(TARGET parlavox_settings)
  parlavox_bench(settings_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_bench.cpp
    LIBS parlavox_settings benchmark::benchmark benchmark::benchmark_main)
endif()
