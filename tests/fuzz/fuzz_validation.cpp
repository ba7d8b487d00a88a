// A package file through the full validation and its printed report: every
// fault is reported by the step that meets it, never by the catch-all.
#include "fuzz_support.h"
#include "validation.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::write_input("package.zip", data, size);
    // The smallest machine's bound, so that the replay's 512 MiB allocation limit holds.
    const nlohmann::ordered_json result =
        pack_loader::validate_export_package(path, true, pack_loader::kSampleMemoryFloor);
    for (const auto& advice : result["recommendations"])
        if (const std::string text = advice.get<std::string>(); text.rfind("验证过程中发生错误: ", 0) == 0)
            fuzz::fail(("the validation reached its catch-all: " + text).c_str());
    pack_loader::print_validation_report(result);
    return 0;
}
