#include "import_program.h"

#include <exception>
#include <iostream>

// Validates and imports the package named by the settings; exit status 1 only
// when an error passes out of the import entry (a refused file name or setting).
int main() {
    try {
        pack_loader::run_import_program(pack_loader::load_import_settings());
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return 0;
}
