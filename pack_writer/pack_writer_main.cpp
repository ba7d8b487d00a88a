#include "pack_writer.h"

// Runs the whole-export self-test; it reports its outcome in its own lines.
int main()
{
    pack_writer::test_export_complete_velk_optimized();
    return 0;
}
