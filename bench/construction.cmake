# Goal ranking over the fixture catalog: growth with the plan's size, cold and warm baselines.
zuv_add_bench(construction_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/construction_bench.cpp
              LIBS zuv_catalogs)
