/*
 * Creates a missing output folder together with its parents. An existing path, even one that is a
 * file, returns at once without printing anything.
 */
#include "output_dir.h"

#include "base_kit/console.h"
#include "base_kit/errors.h"

#include <filesystem>
#include <system_error>

namespace pack_writer {

void make_output_dir(const std::string& output_dir)
{
    const std::filesystem::path dir(output_dir);
    std::error_code error;
    if (std::filesystem::exists(dir, error))
        return;
    std::filesystem::create_directories(dir, error);
    if (error)
        throw base_kit::FileError("无法创建输出目录: " + output_dir + ": " + error.message());
    base_kit::console_line("创建输出目录: " + output_dir);
}

}  // namespace pack_writer
