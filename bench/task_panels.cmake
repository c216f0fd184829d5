# The task panels on the whole main window (view switches, the Change Lord Name
# table, the City Shield castle list, the panels' build) beside bare Tcl doing the
# same Tk work; a private Xvfb started by the program.
if(TARGET zuv_gui)
  zuv_add_bench(task_panels_bench SOURCES task_panels_bench.cpp
                ${PROJECT_SOURCE_DIR}/tests/gui/xvfb.cpp LIBS zuv_gui)
  target_include_directories(task_panels_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
