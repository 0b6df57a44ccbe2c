# The Opus codec alone: encoder and decoder CPU of one talker at 48 kHz, with FEC and concealment.
if(TARGET parlavox_opus)
  parlavox_bench(opus_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/opus_bench.cpp
    LIBS parlavox_opus benchmark::benchmark)
endif()
