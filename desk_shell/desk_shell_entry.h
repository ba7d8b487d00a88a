#pragma once
// The program entry, split so that tests can run it on their own
// application object: desk_shell_main.cpp calls the three in order.
class QApplication;

// High-DPI scaling and pixmaps; before any application object exists.
void prepare_desk_shell_attributes();

// Name, version, organisation and the application-wide style sheet.
void configure_desk_shell_application(QApplication& app);

// Sign-on, main window and event loop; the exit code. Every failure from the
// first console line to the end of the loop (one carried out of the loop by
// VelkApplication included) is reported in the box "启动失败" and gives 1.
int run_desk_shell(QApplication& app);
