#pragma once
// JSON as a stream of events, read and walked with explicit stacks: no
// nesting depth from a document or a server text reaches the call stack.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace base_kit {

// Text read front to back, piece by piece.
class TextSource {
public:
    virtual ~TextSource() = default;
    // Up to n bytes into buf; 0 only at the end. What it throws passes through
    // the reader.
    virtual std::size_t read(char* buf, std::size_t n) = 0;
};

class JsonEvents {
public:
    virtual ~JsonEvents() = default;
    // A list or object starts; `empty` when it closes at once. A reader asks
    // for a non-empty one: false has it checked but not reported, and its
    // text goes to skipped() instead.
    virtual bool begin(bool object, bool empty) = 0;
    virtual void end(bool object) = 0;
    virtual void key(const std::string& key) = 0;
    // Never a list or an object.
    virtual void scalar(const nlohmann::ordered_json& value) = 0;
    virtual void skipped(std::string_view) {}
    // The reader hands over its own copies: a sink that keeps them takes them.
    virtual void take_key(std::string&& key) { this->key(key); }
    virtual void take_scalar(nlohmann::ordered_json&& value) { scalar(value); }
    // The text the reader holds at once (the value being read, or a skipped
    // value's text) has grown to n bytes: a sink that bounds memory throws.
    // Called by a reader of a source after each piece it reads, n counting
    // from where the kept text starts to the end of that piece. Whitespace
    // right after a bracket is kept with it until the reader knows whether
    // the list or object is empty.
    virtual void held(std::size_t) {}

    // During a call from the reader, bytes from the start of its text (a
    // byte-order mark counted): for begin() where the bracket stands, for
    // end() just past the closing one, for key() and scalar() where the
    // key's or value's text starts, for skipped() where the skipped text
    // starts. The reader attaches its own count and detaches it when done.
    std::uint64_t offset() const { return offset_ ? *offset_ : 0; }
    void attach_offset(const std::uint64_t* offset) { offset_ = offset; }

private:
    const std::uint64_t* offset_ = nullptr;
};

// The brackets of lists and objects and what goes between their items, for
// the writers of one text form each.
class BracketWriter : public JsonEvents {
public:
    bool begin(bool object, bool) override
    {
        before_value();
        out_ += object ? '{' : '[';
        open_.push_back(true);
        return true;
    }

protected:
    explicit BracketWriter(std::string& out) : out_(out) {}
    // Before an item of a list or the key of an object.
    virtual void item_start(bool first) = 0;
    void before_value()
    {
        if (after_key_) {
            after_key_ = false;
        } else if (!open_.empty()) {
            item_start(open_.back());
            open_.back() = false;
        }
    }
    // The key follows, then its value with nothing between them.
    void before_key()
    {
        before_value();
        after_key_ = true;
    }
    // Closes the innermost level; true when it held an item.
    bool close_level()
    {
        const bool held = !open_.back();
        open_.pop_back();
        return held;
    }
    std::size_t level() const { return open_.size(); }

    std::string& out_;

private:
    std::vector<bool> open_;  // per open level: no item written yet
    bool after_key_ = false;
};

// Reads text as json_loads does (a leading UTF-8 byte-order mark skipped),
// with its messages, into out.
void read_json_events(std::string_view text, JsonEvents& out);
// The same over a source, holding only the value being read (and a skipped
// value's text) beside a small window: the same events, values and messages.
void read_json_events(TextSource& source, JsonEvents& out);

// Reads a list from source and hands each item, in order, to `each` as the
// tree json_loads would make of it, as soon as the item closes: one item's
// tree is held at a time. Throws ValueError("Expecting list") for a value
// that is no list, and the reader's errors as it finds them (after the items
// before them were handed on).
void read_json_items(TextSource& source, const std::function<void(nlohmann::ordered_json&&)>& each);

// The events of value in document order; the deeply nested parts that the
// reader keeps as text are read back from it.
void walk_json(const nlohmann::ordered_json& value, JsonEvents& out);

}  // namespace base_kit
