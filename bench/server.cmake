# The server's relay throughput and its login storm (load programs that print their figures).
if(TARGET parlavox_server)
  parlavox_bench(server_relay_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/server_relay_bench.cpp LIBS parlavox_server)
  parlavox_bench(server_login_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/server_login_bench.cpp
    LIBS parlavox_protocol parlavox_asio parlavox_security)
  add_dependencies(server_login_bench parlavox-server)
endif()
