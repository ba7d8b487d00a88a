#pragma once
// One-pass ZIP writing through QuaZip: members are added one after the other,
// each deflated at level 6; nothing already written is rewritten.
#include <cstdint>
#include <functional>
#include <string>
#include <memory>
#include <string_view>
#include <vector>

#include <QDateTime>
#include <QFileDevice>
#include <QString>

class QIODevice;
class QuaZip;

namespace pack_format {

class PackageDevice;
struct DeflatedBytes;
struct DeflatedCounts;

// Owner read and write: the permissions of members made in memory.
inline constexpr QFileDevice::Permissions OWNER_READ_WRITE = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

class ZipWriter {
public:
    // Writes into an open or openable device (a QBuffer for archives in memory).
    explicit ZipWriter(QIODevice* device);
    // Creates the file at path, replacing one that is there.
    explicit ZipWriter(const QString& path);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Adds the bytes of `pieces`, read as one sequence, as member `name`.
    // Throws base_kit::FileError when the member cannot be written; the text
    // names the operating system's reason where there is one.
    void add_member(const QString& name, const std::vector<std::string_view>& pieces,
                    const QDateTime& time = QDateTime::currentDateTime(),
                    QFileDevice::Permissions permissions = OWNER_READ_WRITE);
    // Adds bytes deflated beforehand (deflate_pieces at level 6); the blocks
    // are released as they are written.
    void add_deflated(const QString& name, DeflatedBytes packed, const QDateTime& time = QDateTime::currentDateTime(),
                      QFileDevice::Permissions permissions = OWNER_READ_WRITE);
    // Copies a file of any length in, with its modification time and
    // permission bits; memory stays a few blocks.
    void add_file(const QString& name, const QString& file_path);
    // Writes the central directory and closes; a file is then read back to
    // check that its size and its last bytes are what was written. Further
    // calls do nothing. Throws base_kit::FileError on any failure.
    void close();
    bool is_open() const;

private:
    void open();
    std::string cause(int zip_error) const;
    // Writes a member of bytes deflated beforehand, block after block.
    void write_deflated(const QString& name, const DeflatedCounts& packed, const QDateTime& time,
                        QFileDevice::Permissions permissions, const std::function<bool(std::string& block)>& next_block);
    std::unique_ptr<PackageDevice> file_;
    std::unique_ptr<QuaZip> zip_;
    bool closed_ = false;
};

}  // namespace pack_format
