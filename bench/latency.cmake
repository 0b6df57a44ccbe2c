# Mouth-to-ear latency: a click in one client's microphone until it is in another client's
# speaker output, through the real server on 127.0.0.1 with the virtual devices in real time
# (a load program that prints its figures).
if(TARGET parlavox_client AND TARGET parlavox_server)
  parlavox_bench(latency_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/latency_bench.cpp
    LIBS parlavox_client parlavox_server parlavox_audio PkgConfig::SPEEX)
endif()
