# Stream overlay validation against python3 reading and writing the same document.
zuv_add_bench(settings_bench SOURCES settings_bench.cpp LIBS zuv_settings)
