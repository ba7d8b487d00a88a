/*
 * Implements records with one named slot per accepted keyword. The constructor creates every slot
 * empty, then moves each given keyword into the slot of the same name. Reads and assignments find
 * a slot by linear search on its name. A slot returns the document value it points to when set,
 * else its own value. SourceInfo limits which slots may be assigned.
 */
#include "velkrec.h"

#include "errors.h"

#include <algorithm>
#include <array>

namespace pack_loader::velkrec {

Record::Record(std::string type_name, std::initializer_list<const char*> accepted, Keywords values)
    : type_name_(std::move(type_name)) {
    // Slots are created in accepted order, so values_ does not depend on the order keywords are
    // given; slots never given keep a null value.
    for (const char* name : accepted) values_.push_back({name, nullptr, nullptr});
    for (Keyword& k : values) {
        // When a name is given twice, the later keyword overwrites the earlier one.
        Keyword* slot = find(k.name);
        if (!slot)
            throw base_kit::ValueError(type_name_ + "() got an unexpected keyword argument '" + k.name + "'");
        *slot = std::move(k);
    }
}

Keyword* Record::find(const std::string& attr) {
    const auto it = std::find_if(values_.begin(), values_.end(), [&](const Keyword& k) { return k.name == attr; });
    return it == values_.end() ? nullptr : &*it;
}

// Reuses the non-const search, which changes nothing.
const Keyword* Record::find(const std::string& attr) const { return const_cast<Record*>(this)->find(attr); }

void Record::no_attribute(const std::string& attr) const {
    throw base_kit::Error("'" + type_name_ + "' object has no attribute '" + attr + "'");
}

const Json& Record::operator[](const std::string& attr) const {
    const Keyword* slot = find(attr);
    if (!slot) no_attribute(attr);
    // The reference points into the document or into this record, so it is valid only while that
    // owner lives.
    return slot->given ? *slot->given : slot->value;
}

void Record::assign(const std::string& attr, Json value) {
    Keyword* slot = find(attr);
    if (!slot) no_attribute(attr);
    // Without clearing given, operator[] would keep returning the document's value and ignore the
    // new one.
    slot->given = nullptr;
    slot->value = std::move(value);
}

UnitInfo::UnitInfo(Keywords values)
    : Record("UnitInfo", {"unit_id", "unit_name", "unit_symbol", "unit_type", "description"},
             std::move(values)) {}

MetricsInfo::MetricsInfo(Keywords values)
    : Record("MetricsInfo",
             {"metric_id", "metric_name", "unit_id", "data_type", "aggregation_method", "retention_policy",
              "description"},
             std::move(values)) {}

SourceInfo::SourceInfo(Keywords values)
    : Record("SourceInfo",
             {"source_id", "source_name", "source_type", "interval_msec", "status", "protocol", "endpoint",
              "auth_config", "conn_policy", "description"},
             std::move(values)) {}

void SourceInfo::set(const std::string& attr, Json value) {
    static const std::array<const char*, 6> assignable = {"source_name", "source_type", "interval_msec",
                                                          "status",      "protocol",    "endpoint"};
    // A name outside the list throws here even when the record has it, e.g. "source_id".
    if (std::none_of(assignable.begin(), assignable.end(), [&](const char* a) { return attr == a; }))
        throw base_kit::Error("can't set attribute '" + attr + "' of 'SourceInfo' object");
    assign(attr, std::move(value));
}

TagInfo::TagInfo(Keywords values)
    : Record("TagInfo",
             {"tag_id", "tag_name", "metric_id", "positive_error", "negative_error", "source_id",
              "source_tagname", "description", "is_deleted"},
             std::move(values)) {}

}  // namespace pack_loader::velkrec
