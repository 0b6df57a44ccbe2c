# The window's channel tree on a busy server: one user joining a tree of 500, 1,000 and 3,000
# users, item by item and (for comparison) by building the whole tree again. Qt offscreen.
if(TARGET parlavox_gui)
  parlavox_bench(tree_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui/tree_bench.cpp
    LIBS parlavox_gui benchmark::benchmark)
endif()
