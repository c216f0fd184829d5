# Loading and saving a 100-stream settings file against python3's json doing the same.
zuv_add_bench(settings_store_bench SOURCES settings_store_bench.cpp LIBS zuv_settings)
