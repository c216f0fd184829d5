# The profile editor on a full profile under a private Xvfb: load, switch and save,
# beside the settings store's own update of the same record.
zuv_add_bench(profile_editor_bench
  SOURCES profile_editor_bench.cpp ${PROJECT_SOURCE_DIR}/tests/gui/xvfb.cpp
  LIBS zuv_gui zuv_platform)
if(TARGET profile_editor_bench)
  target_include_directories(profile_editor_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests
                             ${PROJECT_SOURCE_DIR}/tests/gui)
endif()
