/*
 * Reads ZIP member names as relative paths and uses that one reading to choose the package's
 * members, to check the archive and to name the file each member is written to. safe_parts splits
 * a name into parts. safe_member_path joins those parts, choose_members picks indexes by them, and
 * first_unsound_member compares them to find two members that land on one path.
 * first_unsound_member also checks each inflatable member's stored byte range against the
 * archive's end and against the other members. honest_size_limit and expansion_limit give upper
 * bounds that saturate at UINT64_MAX instead of wrapping.
 */
#include "package_members.h"

#include "base_kit/py_text.h"

#include "pack_format/zip_reader.h"

#include <algorithm>
#include <unordered_map>

namespace pack_loader {
namespace {

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A ".." part is dropped, not resolved against the part before it, so no path can climb out of the
// folder. Example: "C:\a\..\b/" gives the parts "a" and "b".
std::vector<std::string> safe_parts(const std::string& name) {
    std::vector<std::string> parts;
    std::string part;
    auto flush = [&] {
        const bool drive = part.size() == 2 && part[1] == ':' &&
                           ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
        if (!part.empty() && part != "." && part != ".." && !drive) parts.push_back(part);
        part.clear();
    };
    for (char c : name) {
        if (c == '/' || c == '\\')
            flush();
        else
            part += c;
    }
    flush();
    return parts;
}

// Judged on the raw name: only a trailing "/" marks a directory, a trailing "\" does not.
bool is_directory(const std::string& name) { return !name.empty() && name.back() == '/'; }

bool inflatable(const pack_format::ZipEntry& e) { return !e.encrypted && (e.method == 0 || e.method == 8); }

// A member's stored bytes as the range [begin, end) of the archive, with its index in entries to
// order ties and to name it.
struct Span {
    std::uint64_t begin;
    std::uint64_t end;
    std::size_t index;
};

}  // namespace

std::string safe_member_path(const std::string& member_name) {
    std::string out;
    for (const std::string& part : safe_parts(member_name)) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

PackageMembers choose_members(const std::vector<std::string>& names) {
    PackageMembers chosen;
    std::optional<std::size_t> folder_config;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::vector<std::string> parts = safe_parts(names[i]);
        if (parts.empty()) continue;
        // Set for any member below "config" or for the "config/" entry itself, even one lying too
        // deep to be chosen.
        if (parts[0] == "config" && (parts.size() > 1 || is_directory(names[i]))) chosen.config_folder = true;
        // Only a file at the top or directly in one folder goes on: "tsdata/a.npz" can be chosen,
        // "tsdata/x/a.npz" cannot.
        if (is_directory(names[i]) || parts.size() > 2) continue;
        const std::string& base = parts.back();
        const bool top = parts.size() == 1;
        if (top && base == "export_metadata.json" && !chosen.metadata) chosen.metadata = i;
        if (top && starts_with(base, "velk_config_export_") && ends_with(base, ".json") && !chosen.config)
            chosen.config = i;
        if (!top && parts[0] == "config" && ends_with(base, ".json") && !folder_config) folder_config = i;
        if (ends_with(base, ".npz") && (top || parts[0] == "tsdata")) chosen.samples.push_back(i);
    }
    // A top-level export config wins over one in the folder, even when the folder's member came
    // earlier.
    if (!chosen.config) chosen.config = folder_config;
    return chosen;
}

std::optional<UnsoundMember> first_unsound_member(pack_format::ZipReader& zip) {
    const std::vector<pack_format::ZipEntry>& entries = zip.entries();
    std::unordered_map<std::string, std::size_t> seen;
    for (const pack_format::ZipEntry& e : entries) {
        const std::string name = base_kit::shown_text(e.name);
        if (e.name.find('\0') != std::string::npos) return UnsoundMember{name, "ZIP成员名含有NUL字节: " + name};
        // Only a name flagged as UTF-8 keeps bytes that are none; other
        // readers refuse the whole archive for it.
        if (base_kit::invalid_utf8_at(e.name) != std::string::npos)
            return UnsoundMember{name, "ZIP成员名不是有效的UTF-8: " + name};
        const std::string path = safe_member_path(e.name);
        // Keyed by the written path, so "a/b", "a\b" and "./a/b" collide; a name with nothing
        // left, such as "../", is not counted.
        if (!path.empty() && !seen.emplace(path, seen.size()).second)
            return UnsoundMember{name, "ZIP成员重名: " + name};
    }
    const std::uint64_t size = zip.archive_size();
    std::vector<Span> spans;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const pack_format::ZipEntry& e = entries[i];
        if (!inflatable(e) || e.compressed_size == 0) continue;
        const std::uint64_t begin = zip.data_offset(e);
        // Two comparisons, so that begin + compressed_size cannot wrap around before the test.
        if (begin > size || e.compressed_size > size - begin)
            return UnsoundMember{base_kit::shown_text(e.name), "ZIP成员数据超出文件末尾: " + base_kit::shown_text(e.name)};
        spans.push_back({begin, begin + e.compressed_size, i});
    }
    // Once sorted by start, any overlap shows between neighbours: if span i overlaps a later span
    // j, span i+1 starts no later than j and so before span i ends.
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.begin != b.begin ? a.begin < b.begin : a.index < b.index; });
    for (std::size_t k = 1; k < spans.size(); ++k) {
        const Span& before = spans[k - 1];
        if (spans[k].begin < before.end) {
            // Names whichever of the two comes later in the entries.
            const std::string name = base_kit::shown_text(entries[std::max(before.index, spans[k].index)].name);
            return UnsoundMember{name, "ZIP成员数据与其他成员重叠（ZIP炸弹特征）: " + name};
        }
    }
    return std::nullopt;
}

std::uint64_t honest_size_limit(const pack_format::ZipEntry& entry) {
    if (entry.method == 0) return entry.compressed_size;
    // Every method but stored is bounded as deflate: 1,000 stored bytes may give 1,032,000.
    if (entry.compressed_size > UINT64_MAX / kMaxDeflateRatio) return UINT64_MAX;
    return entry.compressed_size * kMaxDeflateRatio;
}

std::uint64_t expansion_limit(std::uint64_t package_bytes) {
    if (package_bytes > UINT64_MAX / kExpansionRatio) return UINT64_MAX;
    // Example: a 2 MiB package allows 512 MiB, while a package of 1 MiB or less gets the 256 MiB
    // floor.
    return std::max(kExpansionFloor, package_bytes * kExpansionRatio);
}

}  // namespace pack_loader
