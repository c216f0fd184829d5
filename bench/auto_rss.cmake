# The Create Castles poll and the Auto RSS farm table beside bare Tcl scripts, on a
# private Xvfb.
zuv_add_bench(auto_rss_bench SOURCES auto_rss_bench.cpp ${PROJECT_SOURCE_DIR}/tests/gui/xvfb.cpp
              LIBS zuv_gui)
target_include_directories(auto_rss_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
