# The stamps of one port's listeners beside the /proc TCP tables and the full owner
# query, the two ways to learn the same from /proc.
zuv_add_bench(net_processes_bench SOURCES net_processes_bench.cpp LIBS zuv_platform)
