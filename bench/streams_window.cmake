# The Streams window with 500 streams beside a bare Tcl script, on a private Xvfb.
zuv_add_bench(streams_window_bench SOURCES streams_window_bench.cpp
              ${PROJECT_SOURCE_DIR}/tests/gui/xvfb.cpp LIBS zuv_gui)
target_include_directories(streams_window_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
