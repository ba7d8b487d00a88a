#pragma once
// A sink that writes down every event of the JSON reader with the offset it
// gives, so that two ways of reading one text can be compared as strings;
// and a source that hands a text out in pieces of given sizes.
#include "json_events.h"
#include "json_text.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json_event_log {

class EventLog final : public base_kit::JsonEvents {
public:
    // Non-empty lists and objects that open this deep are skipped as text.
    explicit EventLog(std::size_t skip_depth = std::numeric_limits<std::size_t>::max()) : skip_depth_(skip_depth) {}

    std::string text;
    std::size_t max_held = 0;

    bool begin(bool object, bool empty) override
    {
        if (!empty && open_ >= skip_depth_)
            return false;
        ++open_;
        put(object ? (empty ? "{e" : "{") : (empty ? "[e" : "["));
        return true;
    }
    void end(bool object) override
    {
        --open_;
        put(object ? "}" : "]");
    }
    void key(const std::string& key) override { put("k" + std::to_string(key.size()) + ":" + key); }
    void scalar(const nlohmann::ordered_json& value) override { put("s" + base_kit::json_dumps(value)); }
    void skipped(std::string_view skipped) override
    {
        put("x" + std::to_string(skipped.size()) + ":" + std::string(skipped));
    }
    void held(std::size_t n) override { max_held = std::max(max_held, n); }

private:
    void put(const std::string& event)
    {
        text += event;
        text += '@';
        text += std::to_string(offset());
        text += ' ';
    }

    const std::size_t skip_depth_;
    std::size_t open_ = 0;
};

// A tree as text that tells apart what the reader kept as text (a deep value,
// a big integer) from the lists and numbers it built: json.dumps's form, and
// nlohmann's own, which shows such values as bytes.
inline std::string tree_text(const nlohmann::ordered_json& tree)
{
    return base_kit::json_dumps(tree) + " " +
           tree.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Hands out text in pieces whose sizes go round the given list.
class PieceSource final : public base_kit::TextSource {
public:
    PieceSource(std::string_view text, std::vector<std::size_t> pieces) : text_(text), pieces_(std::move(pieces)) {}

    std::size_t read(char* buf, std::size_t n) override
    {
        n = std::min({n, pieces_[next_++ % pieces_.size()], text_.size()});
        std::memcpy(buf, text_.data(), n);
        text_.remove_prefix(n);
        handed += n;
        return n;
    }

    std::size_t handed = 0;

private:
    std::string_view text_;
    std::vector<std::size_t> pieces_;
    std::size_t next_ = 0;
};

// The events up to the end or the first error, and the error's message.
struct Outcome {
    std::string events;
    std::string error;
    std::size_t max_held = 0;
    bool operator==(const Outcome& o) const { return events == o.events && error == o.error; }
};

template <typename Text>
Outcome read_logged(Text&& text, std::size_t skip_depth = std::numeric_limits<std::size_t>::max())
{
    EventLog log(skip_depth);
    Outcome out;
    try {
        base_kit::read_json_events(text, log);
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    out.events = std::move(log.text);
    out.max_held = log.max_held;
    return out;
}

}  // namespace json_event_log
