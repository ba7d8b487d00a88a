// Rows of COPY text from the server, in pieces cut where the input's first
// byte says: the rows are the same as from one piece, they account for every
// byte of the text, reading on from a row agrees with finding the next one,
// and every field splits and unescapes.
#include "base_kit/copy_out_rows.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace {

base_kit::CopyOutRows rows_of(std::string_view text, std::size_t piece) {
    base_kit::CopyOutRows rows;
    for (std::size_t at = 0; at < text.size(); at += piece)
        rows.append(text.data() + at, std::min(piece, text.size() - at));
    rows.finish();
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = std::size_t(data[0] % 17) + 1;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const base_kit::CopyOutRows whole = rows_of(text, text.size() + 1);
    const base_kit::CopyOutRows cut = rows_of(text, piece);
    if (whole.size() != cut.size() || whole.text_bytes() != cut.text_bytes()) fuzz::fail("pieces change the rows");
    std::size_t bytes = 0;
    std::string_view line;
    for (std::size_t row = 0; row < cut.size(); ++row) {
        const std::string_view found = cut.line(row);
        if (found != whole.line(row)) fuzz::fail("pieces change a row");
        if (row > 0 && cut.line_after(line) != found) fuzz::fail("reading on finds another row");
        if (found.find('\n') != std::string_view::npos) fuzz::fail("a row holds a line feed");
        line = found;
        bytes += found.size() + 1;
        for (const auto& field : base_kit::CopyOutRows::fields(found))
            if (field && field->size() > found.size()) fuzz::fail("a field is longer than its row");
    }
    if (bytes != cut.text_bytes()) fuzz::fail("rows and text disagree");
    return 0;
}
