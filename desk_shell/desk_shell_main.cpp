// The system's program: sign-on, then the main window.
#include "desk_shell_entry.h"

#include "base_kit/console.h"
#include "modal_runner/velk_application.h"

int main(int argc, char** argv)
{
    // Every library is linked, so the loader has already found them all.
    base_kit::console_line("✓ 所有依赖导入成功");
    prepare_desk_shell_attributes();
    VelkApplication app(argc, argv);
    configure_desk_shell_application(app);
    return run_desk_shell(app);
}
