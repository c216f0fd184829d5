# Validating and saving the accounts file against python3's json reading and
# writing the same file.
zuv_add_bench(accounts_bench SOURCES accounts_bench.cpp LIBS zuv_settings)
