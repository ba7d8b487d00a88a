#pragma once
// Disks that fill up, for tests of write failures: a small tmpfs (needs the
// right to mount, as root has it) and the process's file size limit.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <csignal>
#include <string>

#include <sys/resource.h>

namespace test_support {

// A tmpfs of `bytes` (whole pages) mounted on a fresh folder while it lives.
class SmallDisk {
public:
    explicit SmallDisk(long long bytes)
    {
        QProcess mount;
        mount.start("mount", {"-t", "tmpfs", "-o", QString("size=%1").arg(bytes), "tmpfs", dir_.path()});
        bool done = mount.waitForFinished(30000);
        mounted_ = done && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
        if (!mounted_)
            why_ = QString::fromLocal8Bit(mount.readAllStandardError()).trimmed().toStdString();
    }
    ~SmallDisk()
    {
        if (mounted_)
            QProcess::execute("umount", {dir_.path()});
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    // Why the mount failed, for the skip message.
    std::string why() const { return "no tmpfs could be mounted (needs root): " + why_; }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
    std::string why_;
};

// Files of this process cannot grow beyond `bytes` while it lives; a write
// past it fails with EFBIG ("File too large") instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : old_handler_(std::signal(SIGXFSZ, SIG_IGN))
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit cut = old_;
        cut.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &cut);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int);
};

}  // namespace test_support
