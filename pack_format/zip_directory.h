#pragma once
// A look at the central directory before the ZIP library reads it.
class QIODevice;

namespace pack_format {

// Finds the directory as minizip does (the last end record within the
// final 64 KiB, the ZIP64 one when its locator is there) and walks the
// entries minizip will read. Throws ZipNotArchiveError for an entry whose
// name, extra field or comment runs past the end of the device: minizip
// would read such an extra field byte by byte, thousands of times over, past
// the end. Anything else it leaves to minizip, which refuses it cheaply.
// The device must be open and random access.
void check_central_directory(QIODevice& device);

}  // namespace pack_format
