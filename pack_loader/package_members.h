#pragma once
// Which members of a package the validation checks and the import reads: one
// rule for both, so that what is counted is what is imported.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pack_format {
class ZipReader;
struct ZipEntry;
}  // namespace pack_format

namespace pack_loader {

// The member name as a relative path: "/" and "\" separate parts; empty, ".",
// ".." and drive ("C:") parts are dropped. "" when nothing is left. The
// unpack writes a member there, and the rule below reads names this way.
std::string safe_member_path(const std::string& member_name);

// Indexes into the member list (central-directory order), directory entries
// never chosen:
// - metadata: "export_metadata.json" at the top;
// - config: the first top-level "velk_config_export_*.json", else the first
//   "*.json" directly in the top-level folder "config";
// - samples: every "*.npz" at the top or directly in the top-level folder
//   "tsdata", in member order.
struct PackageMembers {
    std::optional<std::size_t> metadata;
    std::optional<std::size_t> config;
    bool config_folder = false;  // some member lies in the top-level folder "config"
    std::vector<std::size_t> samples;
};
PackageMembers choose_members(const std::vector<std::string>& names);

// Why a package is refused before any member is read.
struct UnsoundMember {
    std::string name;  // as texts show it (base_kit::shown_text): a NUL byte as \x00
    std::string text;  // the reason, ending with the name
};
// The first member with a NUL byte in its name or one flagged as UTF-8 that
// is none, that lands on the path of an
// earlier member, whose stored bytes overlap another member's (one deflate
// stream inflated many times: the zip-bomb sign) or run past the archive's end.
// Members that cannot be inflated anyway (encrypted, unknown method) are left
// to the readers. Throws ZipMemberDamagedError for a bad local header.
std::optional<UnsoundMember> first_unsound_member(pack_format::ZipReader& zip);

// A deflate stream gives at most 1032 bytes per stored byte; a member that
// declares more cannot be honest.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// The most bytes the member's stored data can inflate to.
std::uint64_t honest_size_limit(const pack_format::ZipEntry& entry);

// What the members the import writes out of a package of package_bytes may
// take on disk, all together. Sample files are deflated arrays, so deflating
// them again in the package gains little (under 40 times even for constant
// values), while a flat bomb gains a thousand times. Memory for the arrays
// inside follows the machine instead (sample_memory_bound).
constexpr std::uint64_t kExpansionFloor = std::uint64_t{256} << 20;
constexpr std::uint64_t kExpansionRatio = 256;
std::uint64_t expansion_limit(std::uint64_t package_bytes);

}  // namespace pack_loader
