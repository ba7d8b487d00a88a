/*
 * Supplies document text piece by piece. FileTextSource reads a byte range of a file with pread,
 * and ZipTextSource passes reads to a ZIP member stream. DecodedTextSource turns UTF-16 or UTF-32
 * bytes into UTF-8 through a UnitDecoder built from the Encoding that detect_encoding finds in the
 * first bytes. Pieces may split a character anywhere: the decoder carries the cut start into the
 * next piece, and first_invalid_utf8 keeps a cut UTF-8 sequence in the same way.
 */
#include "document_sources.h"

#include "errors.h"
#include "py_text.h"
#include "zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace pack_loader {
namespace {

bool starts_with(std::string_view s, const char* prefix, std::size_t n) {
    return s.size() >= n && s.compare(0, n, prefix, n) == 0;
}

char32_t unit_at(std::string_view b, std::size_t at, const Encoding& e) {
    char32_t v = 0;
    for (std::size_t k = 0; k < e.unit; ++k) {
        const auto byte = static_cast<unsigned char>(b[at + (e.big_endian ? k : e.unit - 1 - k)]);
        v = v << 8 | byte;
    }
    return v;
}

// Where the last UTF-8 sequence of s starts when s ends before it does.
std::size_t cut_sequence(std::string_view s) {
    const auto* u = reinterpret_cast<const unsigned char*>(s.data());
    // Looks back at most three bytes, past continuation bytes, for the lead byte. If that byte's
    // sequence needs more bytes than remain, the cut starts there: a text ending in E4 BD gives
    // size - 2. A byte that starts no sequence gives the whole size, so the validity check sees
    // it.
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, s.size()); ++back) {
        const unsigned char c = u[s.size() - back];
        if ((c & 0xC0) == 0x80) continue;
        const std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        return len > back ? s.size() - back : s.size();
    }
    return s.size();
}

}  // namespace

FileTextSource::FileTextSource(const std::string& path, std::uint64_t begin, std::uint64_t end)
    : path_(path), at_(begin) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw base_kit::FileError("无法打开文件 " + base_kit::shown_text(path) + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
    end_ = end;
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd_, static_cast<off_t>(begin), 0, POSIX_FADV_SEQUENTIAL);
#endif
}

FileTextSource::~FileTextSource() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t FileTextSource::read(char* buf, std::size_t n) {
    // Clamps the request to what is left before end_, giving 0 at or past it. pread leaves the
    // descriptor's offset alone, so at_ alone tracks the position. Only EINTR is retried, a short
    // read is returned as it is, and pread's 0 at the file's end ends the text.
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - std::min(at_, end_)));
    while (n > 0) {
        const ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(at_));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            throw base_kit::FileError("读取文件失败 " + base_kit::shown_text(path_) + ": " + std::strerror(errno));
        at_ += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
    }
    return 0;
}

std::size_t ZipTextSource::read(char* buf, std::size_t n) { return stream_.read(buf, n); }

std::optional<Encoding> detect_encoding(std::string_view b) {
    // The four-byte marks are tested first because the UTF-32LE mark begins with the UTF-16LE one.
    // Without a mark, zero bytes decide: 00 xx is UTF-16BE, 00 00 is UTF-32BE, xx 00 with a
    // nonzero byte after it is UTF-16LE, and xx 00 00 00 is UTF-32LE. One or three bytes give
    // nullopt.
    if (starts_with(b, "\x00\x00\xfe\xff", 4)) return Encoding{"UTF-32", 4, true, 4};
    if (starts_with(b, "\xff\xfe\x00\x00", 4)) return Encoding{"UTF-32", 4, false, 4};
    if (starts_with(b, "\xfe\xff", 2)) return Encoding{"UTF-16", 2, true, 2};
    if (starts_with(b, "\xff\xfe", 2)) return Encoding{"UTF-16", 2, false, 2};
    if (b.size() >= 4) {
        if (b[0] == 0) return b[1] ? Encoding{"UTF-16BE", 2, true, 0} : Encoding{"UTF-32BE", 4, true, 0};
        if (b[1] == 0) return (b[2] || b[3]) ? Encoding{"UTF-16LE", 2, false, 0} : Encoding{"UTF-32LE", 4, false, 0};
    } else if (b.size() == 2) {
        if (b[0] == 0) return Encoding{"UTF-16BE", 2, true, 0};
        if (b[1] == 0) return Encoding{"UTF-16LE", 2, false, 0};
    }
    return std::nullopt;
}

void UnitDecoder::invalid() const { throw base_kit::Error(std::string("文本不是有效的") + e_.name); }

// Stops at limit, before a partial unit, or before a high surrogate whose low half has not
// arrived, so the caller keeps those bytes. The pair D83D DE00 gives 0x10000 + (0x3D << 10) +
// 0x200 = 0x1F600. Without out it adds each character's UTF-8 length instead.
std::size_t UnitDecoder::decode(std::string_view b, std::size_t limit, std::string* out) {
    std::size_t at = 0;
    while (at < limit && b.size() - at >= e_.unit) {
        char32_t cp = unit_at(b, at, e_);
        std::size_t used = e_.unit;
        if (e_.unit == 2 && cp >= 0xd800 && cp <= 0xdbff) {
            if (b.size() - at < 4) break;
            const char32_t low = unit_at(b, at + 2, e_);
            if (low < 0xdc00 || low > 0xdfff) invalid();
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
            used = 4;
        } else if (cp >= 0xd800 && cp <= 0xdfff) {
            invalid();
        }
        if (cp > 0x10ffff) invalid();
        if (out)
            base_kit::append_utf8(*out, cp);
        else
            counted_ += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        at += used;
    }
    return at;
}

std::size_t UnitDecoder::feed(std::string_view piece, std::string* out) {
    // skipped_ lets a mark split between two pieces still be dropped.
    if (skipped_ < e_.skip) {
        const std::size_t n = std::min(piece.size(), e_.skip - skipped_);
        skipped_ += n;
        piece.remove_prefix(n);
    }
    const std::size_t before = out ? out->size() : 0;
    if (!carry_.empty()) {
        // The character the last piece cut, finished with at most four more bytes.
        std::string joined = carry_;
        joined.append(piece.substr(0, std::min<std::size_t>(piece.size(), 4)));
        // The limit decodes only the character that began in carry_. If that character is still
        // unfinished, the piece had fewer bytes than it needs, and all of them are now in joined.
        const std::size_t at = decode(joined, carry_.size(), out);
        if (at < carry_.size()) {
            carry_ = joined.substr(at);
            return out ? out->size() - before : 0;
        }
        piece.remove_prefix(at - carry_.size());
        carry_.clear();
    }
    carry_.assign(piece.substr(decode(piece, piece.size(), out)));
    return out ? out->size() - before : 0;
}

void UnitDecoder::finish() const {
    if (!carry_.empty()) invalid();
}

std::size_t DecodedTextSource::read(char* buf, std::size_t n) {
    // A piece may yield no text, for example only a mark or a cut character, so reading goes on
    // until there is text or the bytes end. finish throws if a character was left open.
    while (given_ == text_.size() && !ended_) {
        text_.clear();
        given_ = 0;
        char piece[64 * 1024];
        const std::size_t got = bytes_.read(piece, sizeof piece);
        if (got == 0) {
            decoder_.finish();
            ended_ = true;
            break;
        }
        decoder_.feed(std::string_view(piece, got), &text_);
    }
    const std::size_t k = std::min(n, text_.size() - given_);
    std::memcpy(buf, text_.data() + given_, k);
    given_ += k;
    return k;
}

std::uint64_t first_invalid_utf8(base_kit::TextSource& source) {
    std::vector<char> buffer(1 << 20);
    std::size_t kept = 0;     // a sequence cut by the last piece's end
    std::uint64_t base = 0;   // where buffer[0] stands in the text
    for (;;) {
        const std::size_t got = source.read(buffer.data() + kept, buffer.size() - kept);
        const std::string_view text(buffer.data(), kept + got);
        // When the source has ended, the whole text is checked, so a truncated final sequence is
        // reported. Until then a cut sequence moves to the buffer's front, and base keeps
        // positions absolute.
        const std::size_t whole = got == 0 ? text.size() : cut_sequence(text);
        const std::size_t bad = base_kit::invalid_utf8_at(text.substr(0, whole));
        if (bad != std::string_view::npos) return base + bad;
        if (got == 0) return std::string_view::npos;
        kept = text.size() - whole;
        std::memmove(buffer.data(), buffer.data() + whole, kept);
        base += whole;
    }
}

}  // namespace pack_loader
