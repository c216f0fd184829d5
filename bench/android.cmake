# Screen-capture validation against Debian's pngcheck on the same files.
zuv_add_bench(png_bench SOURCES png_bench.cpp LIBS zuv_android ZLIB::ZLIB)
target_include_directories(png_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)

# ADBClient.screenshot and its parts beside a bare `adb exec-out screencap -p` started
# directly, on the device stand-in.
if(TARGET sim-android-device)
  zuv_add_bench(screenshot_bench SOURCES screenshot_bench.cpp LIBS zuv_android)
  add_dependencies(screenshot_bench sim-android-device)
  target_compile_definitions(screenshot_bench PRIVATE
    ZUV_SIM_DEVICE="$<TARGET_FILE:sim-android-device>")
endif()
