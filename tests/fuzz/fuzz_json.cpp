// A JSON document of a package: parsed; what parses is written again and
// reads back to the same text. Read through a source in pieces whose sizes
// come from the input, it gives the whole text's events, offsets, skipped
// text, error and list items.
#include "errors.h"
#include "json_documents.h"
#include "fuzz_support.h"
#include "json_text.h"
#include "tests/base_kit/json_event_log.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

void same_through_a_source(const std::string& bytes) {
    // The last bytes choose the pieces, the first one where values are skipped.
    std::vector<std::size_t> pieces;
    for (std::size_t i = 0; i < 8 && i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[bytes.size() - 1 - i]);
        pieces.push_back(b >= 0xf0 ? 4096 : 1 + b % 16);
    }
    if (pieces.empty()) pieces.push_back(1);
    const unsigned char first = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]);
    const std::size_t skip_depth = first % 5 == 0 ? std::numeric_limits<std::size_t>::max() : first % 5;

    const json_event_log::Outcome whole = json_event_log::read_logged(std::string_view(bytes), skip_depth);
    json_event_log::PieceSource source(bytes, pieces);
    const json_event_log::Outcome streamed = json_event_log::read_logged(source, skip_depth);
    if (streamed.error != whole.error) fuzz::fail("a source gives another error than the whole text");
    if (streamed.events != whole.events) fuzz::fail("a source gives other events than the whole text");

    // Items: those of the tree, or its error once the text opens a list.
    std::vector<std::string> expected;
    std::string error;
    try {
        const nlohmann::ordered_json tree = base_kit::json_loads(bytes);
        if (tree.is_array())
            for (const auto& item : tree) expected.push_back(json_event_log::tree_text(item));
        else
            error = "Expecting list";
    } catch (const base_kit::ValueError& e) {
        const std::size_t lead = bytes.find_first_not_of(" \t\r\n", bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0);
        if (lead == std::string::npos || bytes[lead] != '[') return;
        error = e.what();
    }
    json_event_log::PieceSource again(bytes, pieces);
    std::size_t seen = 0;
    try {
        base_kit::read_json_items(again, [&](nlohmann::ordered_json&& item) {
            if (seen >= expected.size() && error.empty()) fuzz::fail("more items than the tree has");
            if (error.empty() && json_event_log::tree_text(item) != expected[seen]) fuzz::fail("an item differs from the tree's");
            ++seen;
        });
    } catch (const base_kit::ValueError& e) {
        if (e.what() != error) fuzz::fail("items end with another error than the tree");
        return;
    }
    if (!error.empty() || seen != expected.size()) fuzz::fail("items end otherwise than the tree");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    same_through_a_source(bytes);
    std::string text;
    try {
        text = base_kit::json_dumps(pack_loader::parse_json_bytes(bytes, "document.json"));
    } catch (const base_kit::Error&) {
        return 0;
    }
    if (base_kit::json_dumps(base_kit::json_loads(text)) != text) fuzz::fail("written text reads back differently");
    return 0;
}
