/*
 * Prints the platform description and runs a short self-check: create a temporary folder, write a
 * file into it, pass sample names through create_safe_filename, and round-trip bytes through an
 * in-memory buffer. The first failed check returns false with its reason. The folder is removed by
 * hand, and only on the success path.
 */
#include "pack_writer.h"

#include "base_kit/console.h"
#include "base_kit/errors.h"
#include "pack_format/out_file.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

namespace pack_writer {

using base_kit::console_line;

Json get_platform_info()
{
    Json info = Json::object();
    // Only "linux" is capitalised; other kernel types are shown as Qt reports them.
    info["system"] = QSysInfo::kernelType() == "linux" ? "Linux" : QSysInfo::kernelType().toStdString();
    info["runtime_version"] = std::string(qVersion());
    // WordSize is the pointer width in bits, so a 64-bit build gives "64bit".
    info["architecture"] = std::to_string(QSysInfo::WordSize) + "bit";
    return info;
}

bool test_platform_compatibility()
{
    Json info = get_platform_info();
    console_line("=== 平台兼容性测试 ===");
    console_line("操作系统: " + info["system"].get<std::string>());
    console_line("Qt运行时版本: " + info["runtime_version"].get<std::string>());
    console_line("架构: " + info["architecture"].get<std::string>());
    try {
        QTemporaryDir temp(QDir::temp().filePath("velk_test_XXXXXX"));
        if (!temp.isValid())
            throw std::runtime_error(temp.errorString().toStdString());
        // Auto-removal is off, so removal is done and checked explicitly at the end of the test.
        temp.setAutoRemove(false);
        console_line("✓ 临时目录创建成功: " + temp.path().toStdString());

        pack_format::write_whole_file(QFile::encodeName(QDir(temp.path()).filePath("test.txt")).toStdString(), "test");
        console_line("✓ 文件创建成功");

        // Each sample holds one replaced character, which becomes "_"; the dot stays.
        for (const char* sample : {"chunk.name", "chunk/name", "chunk\\name", "chunk:name", "chunk*name"})
            console_line(std::string("✓ 文件名转换: '") + sample + "' -> '" + create_safe_filename(sample) + "'");

        const QByteArray data("Hello, World!");
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        buffer.write(data);
        buffer.seek(0);
        QByteArray back = buffer.readAll();
        buffer.close();
        // A mismatch returns false without removing the temporary folder.
        if (back != data) {
            console_line("✗ 内存缓冲区操作异常");
            return false;
        }
        console_line("✓ 内存缓冲区操作正常");

        if (!QDir(temp.path()).removeRecursively())
            throw std::runtime_error("无法删除临时目录: " + temp.path().toStdString());
        console_line("✓ 临时目录清理成功");
        return true;
    } catch (const std::exception& e) {
        console_line(std::string("✗ 平台兼容性测试失败: ") + e.what());
        return false;
    }
}

}  // namespace pack_writer
