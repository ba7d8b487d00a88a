/*
 * Reads a configuration document as a stream of JSON events. Everything is kept as a tree except
 * each table's non-empty "data" list, which is replaced by a binary marker holding where the
 * list's text starts and ends and how many rows it has. ConfigSink follows document → tables →
 * table → data with a stack of frames. It charges each kept value to a memory estimate but keeps
 * only the largest row's cost, so the limit is checked against the tree plus one row. read_rows
 * and for_each_row later turn a marker back into rows by reopening that span of text through
 * reopen, which read_config_file sets to the file's path.
 */
#include "config_document.h"

#include "document_sources.h"
#include "errors.h"
#include "json_events.h"
#include "json_text.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pack_loader {
namespace {

// Where a rows list stands in the text, and how many rows it holds.
struct RowsPlace {
    std::uint64_t begin = 0;  // its opening bracket
    std::uint64_t end = 0;    // just past its closing one
    std::uint64_t count = 0;
};

// Packs the place's raw bytes into a binary value tagged kRowsSubtype, so the marker can stand in
// the tree where the rows list was; place_of reads it back.
Json marker_of(const RowsPlace& place) {
    std::vector<std::uint8_t> bytes(sizeof place);
    std::memcpy(bytes.data(), &place, sizeof place);
    return Json::binary(std::move(bytes), kRowsSubtype);
}

RowsPlace place_of(const Json& marker) {
    RowsPlace place;
    const auto& bytes = marker.get_binary();
    // A binary of any other size cannot have come from marker_of, so it is refused rather than
    // partly copied.
    if (bytes.size() != sizeof place) throw base_kit::Error("rows marker damaged");
    std::memcpy(&place, bytes.data(), sizeof place);
    return place;
}

// The members of an object as they are read: a repeated key keeps its first
// place and takes the last value, found by its hash so that many keys cost no
// scan.
class Members {
public:
    // Keys with equal hashes are compared in full, so two different keys that collide are both
    // added. For {"a":1,"b":2,"a":3} the result is a:3 then b.
    void add(std::string key, Json value) {
        const std::size_t h = std::hash<std::string>()(key);
        for (auto [at, end] = seen_.equal_range(h); at != end; ++at)
            if (members_[at->second].first == key) {
                members_[at->second].second = std::move(value);
                return;
            }
        seen_.emplace(h, members_.size());
        members_.emplace_back(std::move(key), std::move(value));
    }
    // Moves the members out in the order they were first added; the object type keeps insertion
    // order, so reserve and emplace_back append without sorting.
    Json take() {
        Json out = Json::object();
        auto& to = out.get_ref<Json::object_t&>();
        to.reserve(members_.size());
        for (auto& m : members_) to.emplace_back(std::move(m.first), std::move(m.second));
        return out;
    }

private:
    std::vector<std::pair<std::string, Json>> members_;
    std::unordered_multimap<std::size_t, std::size_t> seen_;
};

// The levels that lead to the rows: the document, its "tables", one table,
// that table's "data".
enum class Level { Document, Tables, Table, Rows };

// One open object or rows list on the path. key is set by each key event and moved out by add;
// rows is filled only for a Rows frame.
struct Frame {
    Level level;
    Members members;
    std::string key;  // the member whose value is being read
    RowsPlace rows;
};

// Builds the tree of everything but the rows; each row is checked by the
// reader and measured from its text, then dropped. Any other list or object
// is read as text and parsed on its own, so that its cost is known first.
class ConfigSink final : public base_kit::JsonEvents {
public:
    // name_ is a reference, so the name passed in must outlive the sink; bytes only serves to
    // state the size in the error.
    ConfigSink(const std::string& name, std::uint64_t bytes, std::uint64_t limit)
        : name_(name), bytes_(bytes), limit_(limit) {}

    Json take_tree() { return std::move(tree_); }

    // Returning true descends, and the container's items arrive as events; false makes the reader
    // hand it whole to skipped. Only these are descended into: the top object, the object under
    // "tables", each object inside it, and a non-empty "data" list of such a table. An empty
    // "data" is skipped, so it stays an ordinary empty list, not a marker.
    bool begin(bool object, bool empty) override {
        if (frames_.empty()) return object && push(Level::Document);
        Frame& f = frames_.back();
        switch (f.level) {
        case Level::Document: return object && f.key == "tables" && push(Level::Tables);
        case Level::Tables: return object && push(Level::Table);
        case Level::Table:
            if (object || empty || f.key != "data") return false;
            push(Level::Rows);
            // Taken right after push, at the list's opening bracket, where reopen must start to
            // read the list again.
            frames_.back().rows.begin = offset();
            return true;
        case Level::Rows: return false;
        }
        return false;
    }

    // A closed Rows frame becomes a marker stored under the table's "data" key, and any other
    // frame becomes its object. Closing the document frame leaves frames_ empty, so add sets
    // tree_.
    void end(bool) override {
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        if (f.level == Level::Rows) {
            f.rows.end = offset();
            add(marker_of(f.rows));
        } else {
            add(f.members.take());
        }
    }

    void key(const std::string& key) override { frames_.back().key = key; }
    void take_key(std::string&& key) override { frames_.back().key = std::move(key); }
    void scalar(const Json& value) override { take_scalar(Json(value)); }
    void take_scalar(Json&& value) override {
        // A scalar row is counted and measured, never stored.
        if (in_rows()) return row(scalar_row_memory(value));
        charge(scalar_memory(value));
        add(std::move(value));
    }
    void skipped(std::string_view text) override {
        // Outside the rows the text is measured before it is parsed, so a value too large for the
        // limit throws before it is built.
        if (in_rows()) return row(row_memory(text));
        charge(parsed_document_memory(text, frames_.size()));
        add(base_kit::json_loads(text));
    }
    // The text being read is held beside the tree.
    void held(std::size_t n) override { check(tree_memory_ + std::max<std::uint64_t>(n, largest_row_)); }

private:
    bool push(Level level) {
        frames_.push_back(Frame{level, {}, {}, {}});
        return true;
    }
    bool in_rows() const { return !frames_.empty() && frames_.back().level == Level::Rows; }

    // Each member also charges its key's cost. The key is moved out, so a key event must set it
    // again before the next value.
    void add(Json value) {
        if (frames_.empty()) {
            tree_ = std::move(value);
            return;
        }
        Frame& f = frames_.back();
        charge(member_memory(f.key.size()));
        f.members.add(std::move(f.key), std::move(value));
    }
    // Rows are dropped after measuring, so only the largest is charged: rows needing 10, 400 and
    // 30 keep largest_row_ at 400.
    void row(std::uint64_t need) {
        ++frames_.back().rows.count;
        largest_row_ = std::max(largest_row_, need);
        check(tree_memory_ + largest_row_);
    }
    // Kept values accumulate, unlike rows. Every charge re-checks the limit, so the error comes at
    // the value that passes it.
    void charge(std::uint64_t need) {
        tree_memory_ += need;
        check(tree_memory_ + largest_row_);
    }
    void check(std::uint64_t need) const { check_document_memory(name_, bytes_, need, limit_); }

    const std::string& name_;
    std::uint64_t bytes_;
    std::uint64_t limit_;
    std::vector<Frame> frames_;
    Json tree_;
    std::uint64_t tree_memory_ = 0;
    std::uint64_t largest_row_ = 0;
};

}  // namespace

void ConfigDocument::read_rows(const Json& marker, const std::function<void(Json&&)>& each) const {
    const RowsPlace place = place_of(marker);
    // place_of runs first, so a damaged marker is reported as such even without reopen. A document
    // from read_config_document alone has no reopen, and its markers cannot be read.
    if (!reopen) throw base_kit::Error("rows of a document read from elsewhere");
    base_kit::read_json_items(*reopen(place.begin, place.end), each);
}

ConfigDocument read_config_document(base_kit::TextSource& source, const std::string& name, std::uint64_t bytes,
                                    std::uint64_t limit) {
    ConfigSink sink(name, bytes, limit);
    base_kit::read_json_events(source, sink);
    ConfigDocument document;
    document.tree = sink.take_tree();
    return document;
}

ConfigDocument read_config_file(const std::string& path, const std::string& name, std::uint64_t limit) {
    std::uint64_t bytes = 0;
    {
        // First pass: the size for error messages and a full UTF-8 check; the source is closed at
        // the end of the block.
        FileTextSource source(path);
        bytes = source.size();
        const std::uint64_t bad = first_invalid_utf8(source);
        if (bad != std::string_view::npos)
            throw base_kit::ValueError("文件不是有效的UTF-8文本: 位置 " + std::to_string(bad) + " 的字节无法解码");
    }
    FileTextSource source(path);
    // Second pass reads only the first three bytes; a file shorter than that skips the
    // byte-order-mark check.
    char start[3] = {};
    if (source.read(start, 3) == 3 && std::memcmp(start, "\xef\xbb\xbf", 3) == 0)
        throw base_kit::ValueError("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
    // A fresh source, so the JSON reader starts at the first byte.
    FileTextSource text(path);
    ConfigDocument document = read_config_document(text, name, bytes, limit);
    // The path is copied into the lambda. Rows are read from the file itself later, so the file
    // must still be at path when read_rows runs.
    document.reopen = [path](std::uint64_t begin, std::uint64_t end) {
        return std::make_unique<FileTextSource>(path, begin, end);
    };
    return document;
}

std::size_t row_total(const Json& data) {
    // A marker holds the count found while streaming, so no rows are read to count them.
    if (is_rows_marker(data)) return static_cast<std::size_t>(place_of(data).count);
    return data.size();
}

void for_each_row(const Json& data, const RowsSource* source,
                  const std::function<void(const Json& row, std::size_t place)>& each) {
    if (!is_rows_marker(data)) {
        // Places start at 1: a list of three rows gives places 1, 2 and 3.
        for (std::size_t p = 1; p <= data.size(); ++p) each(data[p - 1], p);
        return;
    }
    if (!source) throw base_kit::Error("rows of a document read from elsewhere");
    std::size_t place = 0;
    // The counter is incremented before each call, matching the places of the list case.
    source->read_rows(data, [&](Json&& row) { each(row, ++place); });
}

}  // namespace pack_loader
