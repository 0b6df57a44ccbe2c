# The microphone's cleaning: noise in pauses, echo return loss enhancement in a simulated room,
# and the CPU at 16 kHz (a program that prints its figures).
if(TARGET parlavox_audio)
  parlavox_bench(cleaner_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/cleaner_bench.cpp LIBS parlavox_audio)
endif()
