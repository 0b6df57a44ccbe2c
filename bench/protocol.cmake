# The control protocol: building an adduser line and reading every field back from it.
parlavox_bench(protocol_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/protocol_bench.cpp
  LIBS parlavox_protocol benchmark::benchmark benchmark::benchmark_main)
