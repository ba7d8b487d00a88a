#include "zip_writer.h"

#include "base_kit/errors.h"
#include "deflate_blocks.h"

#include <QFile>
#include <QFileInfo>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <zlib.h>

namespace pack_format {

namespace {

constexpr int LEVEL = 6;
// Margin below the classic 4 GiB limits at which a member switches to ZIP64.
constexpr std::uint64_t ZIP64_THRESHOLD = 0xFFFFFFFFull - (std::uint64_t(1) << 20);

}  // namespace

ZipWriter::ZipWriter(QIODevice* device) : zip_(std::make_unique<QuaZip>(device))
{
    open();
}

ZipWriter::ZipWriter(const QString& path)
    : owned_(std::make_unique<QFile>(path)), zip_(std::make_unique<QuaZip>(owned_.get()))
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

void ZipWriter::open()
{
    zip_->setDataDescriptorWritingEnabled(false);
    if (!zip_->open(QuaZip::mdCreate)) {
        QString why = owned_ ? owned_->errorString() : QString();
        throw base_kit::FileError("无法创建ZIP文件: " + (why.isEmpty() ? QString::number(zip_->getZipError()) : why).toStdString());
    }
}

bool ZipWriter::is_open() const
{
    return zip_ && zip_->isOpen();
}

void ZipWriter::add_member(const QString& name, const std::vector<std::string_view>& pieces, const QDateTime& time,
                           QFileDevice::Permissions permissions)
{
    DeflatedBytes packed = deflate_pieces(pieces, LEVEL);

    QuaZipNewInfo info(name);
    info.dateTime = time;
    info.setPermissions(permissions);
    info.uncompressedSize = ulong(packed.raw_size);
    std::uint64_t offset = zip_->getIoDevice()->pos();
    zip_->setZip64Enabled(packed.raw_size >= ZIP64_THRESHOLD || packed.packed_size >= ZIP64_THRESHOLD ||
                          offset >= ZIP64_THRESHOLD);

    // The UTF-8 flag only where a name needs it, for the widest range of readers.
    zip_->setUtf8Enabled(name.toUtf8() != name.toLatin1() || name.toUtf8().size() != name.size());

    QuaZipFile member(zip_.get());
    if (!member.open(QIODevice::WriteOnly, info, nullptr, packed.crc, Z_DEFLATED, LEVEL, true))
        throw base_kit::FileError("无法写入ZIP成员 " + name.toStdString() + ": " +
                                  std::to_string(member.getZipError()));
    for (const std::string& block : packed.blocks) {
        if (member.write(block.data(), qint64(block.size())) != qint64(block.size())) {
            member.close();
            throw base_kit::FileError("写入ZIP成员失败 " + name.toStdString() + ": " +
                                      member.errorString().toStdString());
        }
    }
    member.close();
    if (member.getZipError() != ZIP_OK)
        throw base_kit::FileError("写入ZIP成员失败 " + name.toStdString() + ": " +
                                  std::to_string(member.getZipError()));
}

void ZipWriter::add_file(const QString& name, const QString& file_path)
{
    QFile file(file_path);
    if (!file.open(QIODevice::ReadOnly))
        throw base_kit::FileError("无法读取文件 " + file_path.toStdString() + ": " + file.errorString().toStdString());
    // The configuration document is small; it is read whole.
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw base_kit::FileError("无法读取文件 " + file_path.toStdString() + ": " + file.errorString().toStdString());
    QFileInfo fi(file_path);
    add_member(name, {std::string_view(bytes.constData(), std::size_t(bytes.size()))}, fi.lastModified(),
               fi.permissions());
}

void ZipWriter::close()
{
    if (!is_open())
        return;
    zip_->close();
    int err = zip_->getZipError();
    if (owned_)
        owned_->close();
    if (err != ZIP_OK)
        throw base_kit::FileError("关闭ZIP文件失败: " + std::to_string(err));
}

}  // namespace pack_format
