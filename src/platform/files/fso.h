#pragma once
// The file system object: folders, base names, sizes and 8-bit text streams.
// Failures raise AutomationError (53 file not found, 76 path not found,
// 58 already exists, 70 permission denied, 62 input past end of file).
#include <cstdint>
#include <memory>

#include <QString>

#include "platform/automation/object.h"

namespace zz::files {

using automation::Ref;

// A text file opened for reading. Reads through a buffer; a line ends at LF,
// CR LF or a lone CR and the end is not returned. Bytes that are valid UTF-8
// decode as UTF-8, others as Windows-1252; a UTF-8 byte-order mark at the
// start of the file is dropped. Releasing the last reference closes the file.
class TextStream : public automation::Object {
public:
    ~TextStream() override;
    bool AtEndOfStream() const;  // raises when the stream is closed
    QString ReadLine();          // 62 past the end
    // Bytes of the last line read, without its line end (the count of
    // "characters of the 8-bit text" that progress is measured in).
    std::int64_t LastLineBytes() const noexcept { return m_lastLineBytes; }
    void Close();

private:
    friend class FileSystemObject;
    struct Impl;
    explicit TextStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
    std::int64_t m_lastLineBytes = 0;
};

class FileSystemObject : public automation::Object {
public:
    bool FileExists(const QString& path) const;
    bool FolderExists(const QString& path) const;
    // Creates the last level only: fails when the parent is missing (76) or
    // the folder exists (58).
    void CreateFolder(const QString& path) const;
    // Last path component without its last extension: "C:/a/wells.2003.csv" -> "wells.2003".
    QString GetBaseName(const QString& path) const;
    // Size in bytes; 53 when the file is missing.
    std::int64_t FileLength(const QString& path) const;
    // OpenTextFile(path, 1 = for reading, create = false, format = 0 = 8-bit).
    // Only reading is supported; 53 when the file is missing, 70 when it cannot be read.
    Ref<TextStream> OpenTextFile(const QString& path, int ioMode = 1, bool create = false, int format = 0) const;
};

// The folder of the shared library file that contains `addressInLibrary`
// (pass the address of a function of that library), without a trailing separator.
QString LibraryFolder(const void* addressInLibrary);

} // namespace zz::files
