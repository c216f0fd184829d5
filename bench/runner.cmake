zuv_add_bench(runner_bench SOURCES runner_bench.cpp LIBS zuv_core)
