# The College / Research and Lord Skills editors beside bare Tcl doing the same
# widget work; both need an X display, a private Xvfb started by the program.
if(TARGET zuv_gui)
  zuv_add_bench(tree_editors_bench SOURCES tree_editors_bench.cpp
                ${PROJECT_SOURCE_DIR}/tests/gui/xvfb.cpp LIBS zuv_gui)
  target_include_directories(tree_editors_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
