#include "zip_writer.h"

#include "base_kit/errors.h"
#include "deflate_blocks.h"
#include "out_file.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <quazip/zip.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pack_format {

namespace {

constexpr int LEVEL = 6;
// Margin below the classic 4 GiB limits at which a member switches to ZIP64.
constexpr std::uint64_t ZIP64_THRESHOLD = 0xFFFFFFFFull - (std::uint64_t(1) << 20);
// Kept to compare after closing: the end-of-central-directory records and
// the last central entries before them.
constexpr std::uint64_t TAIL_SIZE = 4096;

bool is_ascii(const QByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// The package file under QuaZip: unbuffered, each failure kept with its
// reason, and the last bytes written kept to check the closed file.
class PackageDevice : public QIODevice {
public:
    explicit PackageDevice(const QString& path)
        : file_(QFile::encodeName(path).toStdString(), 0, 0666, "无法创建ZIP文件")
    {
        QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return qint64(file_.size()); }
    void close() override
    {
        if (!file_.try_close())
            remember_failure();
        QIODevice::close();
    }
    // The first failure's reason; empty when nothing failed.
    const std::string& failure() const { return failure_; }

    // Reads the closed file back: its size and its last bytes must be those written.
    void verify() const
    {
        const std::string& path = file_.path();
        auto broken = [&](const std::string& why) {
            return base_kit::FileError("ZIP文件不完整 " + path + ": " + why);
        };
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw broken(std::strerror(errno));
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            int err = errno;
            ::close(fd);
            throw broken(std::strerror(err));
        }
        if (std::uint64_t(st.st_size) != file_.size()) {
            ::close(fd);
            throw broken("大小 " + std::to_string(st.st_size) + " 字节，应为 " + std::to_string(file_.size()) + " 字节");
        }
        std::string back(tail_.size(), '\0');
        ssize_t got = ::pread(fd, back.data(), back.size(), off_t(tail_start_));
        int err = errno;
        ::close(fd);
        if (got < 0)
            throw broken(std::strerror(err));
        if (std::size_t(got) != back.size() || back != tail_)
            throw broken("中央目录结尾与写入的不同");
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 n) override
    {
        std::uint64_t at = std::uint64_t(pos());
        std::uint64_t old_end = file_.size();
        if (!file_.try_write_at(at, data, std::size_t(n))) {
            remember_failure();
            return -1;
        }
        remember_tail(at, data, std::size_t(n), old_end);
        return n;
    }

private:
    void remember_failure()
    {
        if (failure_.empty())
            failure_ = file_.reason();
        setErrorString(QString::fromStdString(file_.reason()));
    }
    // Keeps tail_ equal to the file's bytes [tail_start_, size).
    void remember_tail(std::uint64_t at, const char* data, std::size_t n, std::uint64_t old_end)
    {
        std::uint64_t end = file_.size();
        std::uint64_t start = end > TAIL_SIZE ? end - TAIL_SIZE : 0;
        if (end > old_end) {
            tail_.erase(0, std::size_t(std::min<std::uint64_t>(start - tail_start_, tail_.size())));
            tail_.resize(std::size_t(end - start), '\0');
            tail_start_ = start;
        }
        if (at + n <= start)
            return;
        std::uint64_t from = std::max(at, start);
        std::memcpy(tail_.data() + (from - start), data + (from - at), std::size_t(at + n - from));
    }

    OutFile file_;
    std::string failure_;
    std::string tail_;
    std::uint64_t tail_start_ = 0;
};

ZipWriter::ZipWriter(QIODevice* device) : zip_(std::make_unique<QuaZip>(device))
{
    open();
}

ZipWriter::ZipWriter(const QString& path)
    : file_(std::make_unique<PackageDevice>(path)), zip_(std::make_unique<QuaZip>(file_.get()))
{
    open();
}

ZipWriter::~ZipWriter()
{
    try {
        close();
    } catch (...) {
    }
}

std::string ZipWriter::cause(int zip_error) const
{
    if (file_ && !file_->failure().empty())
        return file_->failure();
    return std::to_string(zip_error);
}

void ZipWriter::open()
{
    zip_->setDataDescriptorWritingEnabled(false);
    if (!zip_->open(QuaZip::mdCreate)) {
        closed_ = true;
        throw base_kit::FileError("无法创建ZIP文件: " + cause(zip_->getZipError()));
    }
}

bool ZipWriter::is_open() const
{
    return !closed_;
}

void ZipWriter::add_member(const QString& name, const std::vector<std::string_view>& pieces, const QDateTime& time,
                           QFileDevice::Permissions permissions)
{
    add_deflated(name, deflate_pieces(pieces, LEVEL), time, permissions);
}

void ZipWriter::add_deflated(const QString& name, DeflatedBytes packed, const QDateTime& time,
                             QFileDevice::Permissions permissions)
{
    std::size_t next = 0;
    // Each block is let go once the next takes its place.
    write_deflated(name, packed, time, permissions, [&](std::string& block) {
        if (next == packed.blocks.size())
            return false;
        block = std::move(packed.blocks[next++]);
        return true;
    });
}

void ZipWriter::write_deflated(const QString& name, const DeflatedCounts& packed, const QDateTime& time,
                               QFileDevice::Permissions permissions,
                               const std::function<bool(std::string& block)>& next_block)
{
    QuaZipNewInfo info(name);
    info.dateTime = time;
    info.setPermissions(permissions);
    info.uncompressedSize = ulong(packed.raw_size);
    std::uint64_t offset = zip_->getIoDevice()->pos();
    zip_->setZip64Enabled(packed.raw_size >= ZIP64_THRESHOLD || packed.packed_size >= ZIP64_THRESHOLD ||
                          offset >= ZIP64_THRESHOLD);

    // A name outside ASCII is stored as UTF-8 and says so (general-purpose
    // bit 11, local and central header); QuaZip sets the bit only for an
    // archive opened in UTF-8 mode, so it is set here member by member.
    bool utf8 = !is_ascii(name.toUtf8());
    zip_->setUtf8Enabled(utf8);
    if (utf8)
        zipSetFlags(zip_->getZipFile(), ZIP_ENCODING_UTF8);
    else
        zipClearFlags(zip_->getZipFile(), ZIP_ENCODING_UTF8);

    QuaZipFile member(zip_.get());
    if (!member.open(QIODevice::WriteOnly, info, nullptr, packed.crc, Z_DEFLATED, LEVEL, true))
        throw base_kit::FileError("无法写入ZIP成员 " + name.toStdString() + ": " + cause(member.getZipError()));
    for (std::string block; next_block(block);) {
        if (member.write(block.data(), qint64(block.size())) != qint64(block.size())) {
            int err = member.getZipError();
            member.close();
            throw base_kit::FileError("写入ZIP成员失败 " + name.toStdString() + ": " + cause(err));
        }
    }
    member.close();
    if (member.getZipError() != ZIP_OK)
        throw base_kit::FileError("写入ZIP成员失败 " + name.toStdString() + ": " + cause(member.getZipError()));
}

void ZipWriter::add_file(const QString& name, const QString& file_path)
{
    QFile file(file_path);
    const auto refused = [&] {
        return base_kit::FileError("无法读取文件 " + file_path.toStdString() + ": " + file.errorString().toStdString());
    };
    if (!file.open(QIODevice::ReadOnly))
        throw refused();
    // Deflated a window at a time into a spool beside the file, then copied
    // in: the header needs the sizes first, and a document of any length
    // costs a few blocks of memory.
    QTemporaryFile spool(QFileInfo(file_path).absolutePath() + "/.deflated_XXXXXX");
    if (!spool.open())
        throw base_kit::FileError("无法写入文件 " + spool.fileTemplate().toStdString() + ": " +
                                  spool.errorString().toStdString());
    const DeflatedCounts packed = deflate_stream(
        [&](char* buf, std::size_t n) {
            const qint64 got = file.read(buf, qint64(n));
            if (got < 0)
                throw refused();
            return std::size_t(got);
        },
        [&](std::string_view block) {
            if (spool.write(block.data(), qint64(block.size())) != qint64(block.size()))
                throw base_kit::FileError("无法写入文件 " + spool.fileName().toStdString() + ": " +
                                          spool.errorString().toStdString());
        },
        LEVEL);
    if (!spool.flush() || !spool.seek(0))
        throw base_kit::FileError("无法写入文件 " + spool.fileName().toStdString() + ": " +
                                  spool.errorString().toStdString());
    QFileInfo fi(file_path);
    write_deflated(name, packed, fi.lastModified(), fi.permissions(), [&](std::string& block) {
        block.resize(std::size_t(1) << 20);
        const qint64 got = spool.read(block.data(), qint64(block.size()));
        if (got < 0)
            throw base_kit::FileError("无法读取文件 " + spool.fileName().toStdString() + ": " +
                                      spool.errorString().toStdString());
        block.resize(std::size_t(got));
        return got > 0;
    });
}

void ZipWriter::close()
{
    if (closed_)
        return;
    // Once only: after a failed close minizip has already freed its state.
    closed_ = true;
    zip_->close();
    int err = zip_->getZipError();
    if (file_)
        file_->close();
    if (err != ZIP_OK || (file_ && !file_->failure().empty()))
        throw base_kit::FileError("关闭ZIP文件失败: " + cause(err));
    if (file_)
        file_->verify();
}

}  // namespace pack_format
