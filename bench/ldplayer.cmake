# The console's instance list parsed beside the bare CSV reading of the same lines.
zuv_add_bench(instance_list_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/instance_list_bench.cpp
              LIBS zuv_ldplayer)
