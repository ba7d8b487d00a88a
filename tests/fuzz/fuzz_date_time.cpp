// A date-time text of the server: either it has a date-time value, whose text
// reads back to the same value, or it is one the export keeps as it stands;
// never both.
#include "date_time.h"
#include "errors.h"
#include "fuzz_support.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool beyond = base_kit::beyond_calendar(text);
    base_kit::DateTime value;
    try {
        value = base_kit::parse_timestamp(text);
    } catch (const base_kit::Error&) {
        return 0;
    }
    if (beyond) fuzz::fail("a text outside the calendar parsed");
    if (base_kit::parse_timestamp(value.isoformat(' ')) != value) fuzz::fail("written text reads back differently");
    return 0;
}
