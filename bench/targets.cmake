# A tap through EmulatorManager.act (warm binding) beside a bare `adb -s SERIAL shell input
# tap`, on one LDPlayer stand-in instance behind a private adb server.
if(TARGET sim-ldconsole AND TARGET sim-android-device)
  zuv_add_bench(targets_bench SOURCES targets_bench.cpp LIBS zuv_targets zuv_sim_ldplayer)
  add_dependencies(targets_bench sim-ldconsole sim-powershell sim-android-device)
  target_compile_definitions(targets_bench PRIVATE
    SIM_CONSOLE="$<TARGET_FILE:sim-ldconsole>" SIM_POWERSHELL="$<TARGET_FILE:sim-powershell>"
    SIM_DEVICE="$<TARGET_FILE:sim-android-device>")
endif()
