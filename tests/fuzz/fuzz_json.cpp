// A JSON document of a package: parsed; what parses is written again and
// reads back to the same text.
#include "errors.h"
#include "json_documents.h"
#include "fuzz_support.h"
#include "json_text.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string text;
    try {
        text = base_kit::json_dumps(pack_loader::parse_json_bytes(bytes, "document.json"));
    } catch (const base_kit::Error&) {
        return 0;
    }
    if (base_kit::json_dumps(base_kit::json_loads(text)) != text) fuzz::fail("written text reads back differently");
    return 0;
}
