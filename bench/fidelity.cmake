# The codecs at packet loss: how close to the source Speex and Opus are heard at 0, 5, 10 and 20 %
# loss, by the measure of the voice tests (it lives with the end-to-end tests' tools).
if(TARGET parlavox_e2e_support)
  parlavox_bench(fidelity_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/fidelity_bench.cpp
    LIBS parlavox_e2e_support)
  target_include_directories(fidelity_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
