zuv_add_bench(gui_events_bench SOURCES gui_events_bench.cpp LIBS zuv_core)
