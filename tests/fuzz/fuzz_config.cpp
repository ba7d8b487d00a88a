// A configuration file read as it streams against the same text read whole:
// with its rows read back it is the same tree, and a text json_loads refuses
// is refused with the same message.
#include "config_rows.h"
#include "errors.h"
#include "fuzz_support.h"
#include "json_text.h"
#include "py_text.h"

#include <cstdint>
#include <limits>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The file reader refuses these before reading JSON at all.
    if (base_kit::invalid_utf8_at(text) != std::string::npos || text.rfind("\xef\xbb\xbf", 0) == 0) return 0;
    const std::string path = fuzz::write_input("config.json", data, size);
    std::string whole, streamed;
    try {
        whole = base_kit::json_dumps(base_kit::json_loads(text));
    } catch (const base_kit::Error& e) {
        whole = std::string("error: ") + e.what();
    }
    try {
        const pack_loader::ConfigDocument doc =
            pack_loader::read_config_file(path, "config.json", std::numeric_limits<std::uint64_t>::max());
        streamed = base_kit::json_dumps(fixtures::with_rows(doc));
    } catch (const base_kit::Error& e) {
        streamed = std::string("error: ") + e.what();
    }
    if (streamed != whole) fuzz::fail(("read whole: " + whole + "\nstreamed: " + streamed).c_str());
    return 0;
}
