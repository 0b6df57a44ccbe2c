# The client's voice sender: one SendVoicePacket to every user of my channel, against the real
# server with real clients on 127.0.0.1.
if(TARGET parlavox_client AND TARGET parlavox_server)
  parlavox_bench(client_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_bench.cpp
    LIBS parlavox_client parlavox_server benchmark::benchmark benchmark::benchmark_main)
endif()
