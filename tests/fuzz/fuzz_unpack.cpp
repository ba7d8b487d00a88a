// A package unpacked as the import unpacks it: nothing appears outside the
// import's temporary folder, and that folder always goes.
#include "errors.h"
#include "fuzz_support.h"
#include "package_unpack.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::write_input("package.zip", data, size);
    std::optional<pack_loader::PrivateTempDir> folder;
    folder.emplace();
    // The entry name of the unpack folder in the scratch folder, which is where it is expected to
    // be because scratch() pointed TMPDIR there.
    const QString name = QString::fromStdString(folder->path()).section('/', -1);
    try {
        pack_loader::unpack_package(path, folder->path());
    } catch (const base_kit::Error&) {
    }
    // Only two entries may exist in the scratch folder while the folder is alive: the unpack
    // folder and the input that write_input left. Both lists are sorted, so their order does not
    // matter.
    QStringList expected{name, QStringLiteral("package.zip")};
    expected.sort();
    QStringList seen = fuzz::entries_of(fuzz::scratch());
    seen.sort();
    if (seen != expected) fuzz::fail("something appeared outside the unpack folder");
    if (folder->remove()) fuzz::fail("the unpack folder could not be removed");
    // Destroying the holder here leaves only the input file for the last check.
    folder.reset();
    if (fuzz::entries_of(fuzz::scratch()) != QStringList{QStringLiteral("package.zip")})
        fuzz::fail("the unpack folder stayed");
    return 0;
}
