# The Gmail & Castle Accounts window over 2,000 Gmail accounts on a private Xvfb,
# beside a bare loop of the same widgets and python3 rewriting the same file.
zuv_add_bench(account_window_bench SOURCES account_window_bench.cpp
              ${PROJECT_SOURCE_DIR}/tests/gui/xvfb.cpp LIBS zuv_gui)
target_include_directories(account_window_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
