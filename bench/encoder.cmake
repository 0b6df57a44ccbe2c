# The encoder: one packet through CEncoderThread next to the bare libspeex calls for the same frames.
if(TARGET parlavox_audio)
  parlavox_bench(encoder_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoder_bench.cpp
    LIBS parlavox_audio PkgConfig::SPEEX benchmark::benchmark)
endif()
