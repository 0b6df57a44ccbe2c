# Voice sealing per datagram (seal, open; ChaCha20-Poly1305 against AES-256-GCM) and the TLS
# handshake of the control connection in memory.
if(TARGET parlavox_security)
  parlavox_bench(security_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/security_bench.cpp
    LIBS parlavox_security PkgConfig::SODIUM benchmark::benchmark benchmark::benchmark_main)
endif()
