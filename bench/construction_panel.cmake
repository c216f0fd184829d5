# The construction plan panel's redraw beside a bare Treeview fill of the same rows,
# the builder goal drag's motion and a long run of redraws; on a private Xvfb.
if(TARGET zuv_gui)
  zuv_add_bench(construction_panel_bench SOURCES construction_panel_bench.cpp
                ${PROJECT_SOURCE_DIR}/tests/gui/xvfb.cpp LIBS zuv_gui)
  target_include_directories(construction_panel_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
