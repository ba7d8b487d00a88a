/*
 * Maps a name to a form usable as a file name in one pass. Each replaced character or underscore
 * adds an underscore only when the output does not already end in one.
 */
#include "pack_writer.h"

namespace pack_writer {

std::string create_safe_filename(const std::string& base_name)
{
    static constexpr char REPLACED[] = "<>:\"/\\|?*";
    std::string out;
    out.reserve(base_name.size());
    for (char c : base_name) {
        bool underscore = c == '_' || std::char_traits<char>::find(REPLACED, sizeof REPLACED - 1, c);
        if (underscore) {
            if (out.empty() || out.back() != '_')
                out.push_back('_');
        } else {
            out.push_back(c);
        }
    }
    // For example "a//b.." becomes "a_b.." and then "a_b". A name made only of replaced
    // characters, dots and underscores gives "".
    std::size_t b = out.find_first_not_of("_.");
    if (b == std::string::npos)
        return {};
    std::size_t e = out.find_last_not_of("_.");
    return out.substr(b, e - b + 1);
}

}  // namespace pack_writer
