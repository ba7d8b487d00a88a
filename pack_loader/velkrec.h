#pragma once
// The record library of the configuration import: one record type per
// configuration table, built from named values and read back by name. The
// records keep the values they are given, unconverted; a document's own
// values by reference, so that a row costs no copy of what it holds.
#include "py_values.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace pack_loader::velkrec {

// A named value: one of a document that outlives the record, or its own.
struct Keyword {
    std::string name;
    const Json* given = nullptr;  // the document's value, when set
    Json value;                   // else this one
};
using Keywords = std::vector<Keyword>;

class Record {
public:
    // The value given for attr; throws for a name the type does not have.
    const Json& operator[](const std::string& attr) const;
    const std::string& type_name() const { return type_name_; }

protected:
    // Throws base_kit::ValueError for a keyword outside `accepted`.
    Record(std::string type_name, std::initializer_list<const char*> accepted, Keywords values);
    void assign(const std::string& attr, Json value);

private:
    // The slot of attr; nullptr when the record has none.
    Keyword* find(const std::string& attr);
    const Keyword* find(const std::string& attr) const;
    [[noreturn]] void no_attribute(const std::string& attr) const;

    std::string type_name_;
    Keywords values_;  // every accepted name, in order
};

class UnitInfo : public Record {
public:
    explicit UnitInfo(Keywords values);
};

class MetricsInfo : public Record {
public:
    explicit MetricsInfo(Keywords values);
};

class SourceInfo : public Record {
public:
    explicit SourceInfo(Keywords values);
    // Only source_name, source_type, interval_msec, status, protocol and
    // endpoint can be assigned.
    void set(const std::string& attr, Json value);
};

class TagInfo : public Record {
public:
    explicit TagInfo(Keywords values);
};

}  // namespace pack_loader::velkrec
