#pragma once
// One-pass ZIP writing through QuaZip: members are added one after the other,
// each deflated at level 6; nothing already written is rewritten.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <QDateTime>
#include <QFileDevice>
#include <QString>

class QIODevice;
class QuaZip;

namespace pack_format {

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
    // Throws base_kit::FileError when the member cannot be written.
    void add_member(const QString& name, const std::vector<std::string_view>& pieces,
                    const QDateTime& time = QDateTime::currentDateTime(),
                    QFileDevice::Permissions permissions = OWNER_READ_WRITE);
    // Copies a file in, with its modification time and permission bits.
    void add_file(const QString& name, const QString& file_path);
    // Writes the central directory; further calls do nothing. Throws on failure.
    void close();
    bool is_open() const;

private:
    void open();
    std::unique_ptr<QIODevice> owned_;
    std::unique_ptr<QuaZip> zip_;
};

}  // namespace pack_format
