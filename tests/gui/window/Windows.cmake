# Windows build (tests under Wine): the main window's tests headless, the real program under a
# virtual X server through Qt's windows platform, and the screenshot renderer (built on demand).
rle_qt_test(gui_main_window_test SOURCES MainWindowTest.cpp DEPS rle_gui)

add_executable(gui_screenshots EXCLUDE_FROM_ALL Screenshots.cpp)
target_link_libraries(gui_screenshots PRIVATE rle_gui Qt6::Widgets Qt6::Test)
target_include_directories(gui_screenshots PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(gui_screenshots PRIVATE RLE_HAVE_GUI_DIALOGS)
rle_warnings(gui_screenshots)

# RegisterLE.exe on a fresh virtual demo drive, as Windows draws it: selects the drive and closes.
find_program(RLE_XVFB_RUN xvfb-run)
if(RLE_XVFB_RUN AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME gui_program_smoke_wine
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wine_smoke.sh ${RLE_XVFB_RUN} ${CMAKE_CROSSCOMPILING_EMULATOR}
                   ${RLE_WINESERVER} $<TARGET_FILE:RegisterLE> ${CMAKE_CURRENT_BINARY_DIR}/wine-smoke-drive.json
                   ${CMAKE_CURRENT_BINARY_DIR}/wineprefix-x11)
  set_tests_properties(gui_program_smoke_wine PROPERTIES
    ENVIRONMENT "WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;${RLE_WINE_QT_ENV}"
    # The caption carries the program's version (from its version record on Windows).
    PASS_REGULAR_EXPRESSION "caption: [^\n]* \\(${PROJECT_VERSION}\\.0\\)\nselected: Disk:2=Corvantix/QV-DKL \\(E:\\)"
    TIMEOUT 120 LABELS gui
    # Two xvfb-run -a started together may pick the same display number.
    RESOURCE_LOCK registerle_xvfb)
endif()
