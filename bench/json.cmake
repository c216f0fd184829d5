# The JSON codec against python3's json module (its C accelerator), same documents.
zuv_add_bench(json_bench SOURCES json_bench.cpp LIBS zuv_core)
