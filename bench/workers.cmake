# 8 stream workers of a real controller with the stand-in game modules, over simulated
# LDPlayer instances: endurance (passes per second, turn waits, memory, descriptors and
# threads) and the system's own share of a 100 ms pass.
if(TARGET sim-modules)
  zuv_add_bench(stream_workers_bench SOURCES stream_workers_bench.cpp LIBS zuv_workers)
  zuv_module_host(stream_workers_bench)
  add_dependencies(stream_workers_bench sim-modules)
endif()
