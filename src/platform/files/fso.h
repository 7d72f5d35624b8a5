#pragma once
// The file system object: folders, base names, sizes and 8-bit text streams.
// Failures raise AutomationError (53 file not found, 76 path not found,
// 58 already exists, 70 permission denied, 62 input past end of file,
// 75 not a file to read, 32756 a line longer than kMaxLineBytes).
// Paths are native: "/" is the only separator.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <QString>

#include "platform/automation/object.h"

namespace zz::files {

using automation::Ref;

// The longest line any line reader of the code base takes: 64 MiB of the
// file's bytes. A longer line (a file with no line end, such as /dev/zero or
// a binary file picked by mistake) ends the reading with error 32756 once
// this many bytes are held, so that reading never takes more memory than
// about three times this limit (the bytes, then their text) and never aborts.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} * 1024 * 1024;

// The limit in words, for messages: "64 MiB".
QString MaxLineText();

// Opens `path` for reading without blocking: the descriptor of a regular file
// or of a FIFO that a process writes to (then blocking again, read as a
// stream; `firstBytes` receives what the check read of it). Anything else is
// refused before any call that could wait: 53 missing, 70 not permitted or
// a folder, 75 a device, a socket or a FIFO that no process writes. The
// message names the file; a name that is not valid UTF-8 shows with
// replacement characters and is opened by its bytes (NativePath).
struct OpenedFile {
    int fd = -1;
    bool regular = false;
    std::vector<char> firstBytes;
};
OpenedFile OpenForReading(const QString& path, const QString& source);

// File names are bytes; not every byte string is UTF-8. PathFromNative
// decodes one as UTF-8 and keeps each byte that is no part of valid UTF-8 as
// the lone surrogate U+DC80 + (byte - 0x80); NativePath gives the bytes back,
// so such a file opens by its own bytes. DisplayPath shows those bytes as
// U+FFFD, the replacement character, for messages.
QString PathFromNative(const QByteArray& bytes);
QByteArray NativePath(const QString& path);
QString DisplayPath(const QString& path);

// A text file opened for reading. Reads through a buffer; a line ends at LF,
// CR LF or a lone CR and the end is not returned. Bytes that are valid UTF-8
// decode as UTF-8, others as Windows-1252; a UTF-8 byte-order mark at the
// start of the file is dropped, and every later U+FEFF, also one that opens a
// line, is kept as text. Releasing the last reference closes the file.
class TextStream : public automation::Object {
public:
    // Bytes asked of the file per read; a longer line grows in memory up to kMaxLineBytes.
    static constexpr std::size_t kBufferSize = 64 * 1024;
    ~TextStream() override;
    // True when no byte is left. Reads ahead one buffer at most; 3420 once closed.
    bool AtEndOfStream() const;
    // The next line without its end; 62 past the end, 3420 once closed,
    // 57 when the file cannot be read, 32756 (naming the line's number and
    // the limit) for a line longer than kMaxLineBytes. A NUL byte is an
    // ordinary character.
    QString ReadLine();
    // Lines read so far (the header included), the one being read when
    // ReadLine failed not included.
    std::int64_t LinesRead() const noexcept { return m_linesRead; }
    // Bytes of the last line read, without its line end (the count of
    // "characters of the 8-bit text" that progress is measured in).
    std::int64_t LastLineBytes() const noexcept { return m_lastLineBytes; }
    // Bytes read from the file so far, line ends and a byte-order mark
    // included: at the end of the stream, the length of the file as read.
    std::int64_t BytesRead() const noexcept;
    // False once the path names no file or another file than the one opened
    // (deleted, or replaced by renaming another file over it).
    bool PathNamesTheFileRead() const;
    void Close();

private:
    friend class FileSystemObject;
    struct Impl;
    explicit TextStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
    std::int64_t m_lastLineBytes = 0;
    std::int64_t m_linesRead = 0;
};

class FileSystemObject : public automation::Object {
public:
    bool FileExists(const QString& path) const;
    bool FolderExists(const QString& path) const;
    // Creates the last level only: fails when the parent is missing (76) or
    // the folder exists (58).
    void CreateFolder(const QString& path) const;
    // Last path component without its last extension: "C:/a/wells.2003.csv" -> "wells.2003".
    // Only "/" separates (a backslash is part of a Linux file name); trailing
    // "/" are ignored; a leading dot is not an extension (".hidden" stays).
    QString GetBaseName(const QString& path) const;
    // Size in bytes (64-bit); 53 when the file is missing or is a folder.
    std::int64_t FileLength(const QString& path) const;
    // OpenTextFile(path, 1 = for reading, create = false, format = 0 = 8-bit).
    // Only reading is supported (5 otherwise); 53 when the file is missing,
    // 70 when it cannot be read, 75 when it is no regular file nor a FIFO
    // that a process writes to (OpenForReading).
    Ref<TextStream> OpenTextFile(const QString& path, int ioMode = 1, bool create = false, int format = 0) const;
};

// The folder of the shared library file that contains `addressInLibrary`
// (pass the address of a function of that library), without a trailing
// separator; 76 when no loaded file holds the address.
QString LibraryFolder(const void* addressInLibrary);

// The component folder of a library whose file lies in `libraryFolder`: that
// folder while this process may write in it (a build, or a copy installed for
// this user), otherwise (an installed, read-only copy) the per-user data
// folder $XDG_DATA_HOME/<libraryName>, by default ~/.local/share/<libraryName>,
// which need not exist yet. Without a trailing separator.
QString ComponentFolderOf(const QString& libraryFolder, const QString& libraryName);
// ComponentFolderOf(LibraryFolder(addressInLibrary), libraryName).
QString ComponentFolder(const void* addressInLibrary, const QString& libraryName);

} // namespace zz::files
