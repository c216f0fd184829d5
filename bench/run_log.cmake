# The run log under steady and flooding worker events, beside a bare wish8.6 doing
# the same Text inserts and trims (run_log_bench.tcl). It starts its own Xvfb.
zuv_add_bench(run_log_bench SOURCES run_log_bench.cpp ${PROJECT_SOURCE_DIR}/tests/gui/xvfb.cpp
              LIBS zuv_gui)
target_include_directories(run_log_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
