# Building the task workspace beside a bare Tcl script creating the same widgets;
# both need an X display, a private Xvfb started by the program.
if(TARGET zuv_gui)
  zuv_add_bench(gui_workspace_bench SOURCES gui_workspace_bench.cpp
                ${PROJECT_SOURCE_DIR}/tests/gui/xvfb.cpp LIBS zuv_gui)
  target_include_directories(gui_workspace_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
