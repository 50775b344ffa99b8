# Tests of the window components (pictures, alerts, remembered edit box,
# login and about dialogs), and the program that draws
# their screenshots for the documentation.
set(_comp ${CMAKE_CURRENT_LIST_DIR})
velurin_add_test(tst_desktopalert SOURCES ${_comp}/tst_desktopalert.cpp LIBS velurin-ui)
velurin_add_test(tst_saveedit SOURCES ${_comp}/tst_saveedit.cpp LIBS velurin-ui)
velurin_add_test(tst_sobre SOURCES ${_comp}/tst_sobre.cpp LIBS velurin-ui)
velurin_add_test(tst_login SOURCES ${_comp}/tst_login.cpp LIBS velurin-ui DATABASE ABERTO)
# The idle time on the X server (XScreenSaver), moved by XTEST input.
velurin_add_test(tst_ociosidade SOURCES ${_comp}/tst_ociosidade.cpp LIBS velurin-ui DISPLAY TIMEOUT 60)

# screenshots-components OUTPUT_DIR: writes the PNGs of docs/img (run it
# under Xvfb: xvfb-run -a -s "-screen 0 1280x800x24").
add_executable(screenshots-components ${_comp}/../../tools/screenshots-components.cpp)
target_link_libraries(screenshots-components PRIVATE velurin-ui)
set_target_properties(screenshots-components PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
