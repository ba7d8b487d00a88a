#pragma once
// The samples of one NPZ sample file, one column per field.
#include "pack_format/sample_array.h"

namespace pack_loader {

using pack_format::SampleArray;

}  // namespace pack_loader
