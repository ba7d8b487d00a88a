#pragma once
#include <string>

namespace pack_writer {

// Makes the output folder with its parents when it is missing (and says so on
// the console); throws FileError naming the folder and the system's reason.
void make_output_dir(const std::string& output_dir);

}  // namespace pack_writer
