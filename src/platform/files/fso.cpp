// The file system object over POSIX calls, and the buffered 8-bit text stream.
//
// Paths are native Linux paths: only "/" separates components; a backslash is
// an ordinary character of a file name. Names are encoded with the locale's
// file name encoding (QFile::encodeName).
#include "platform/files/fso.h"
#include "platform/automation/yield.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/automation/error.h"
#include "platform/files/textdecode.h"

namespace zz::files {

using automation::Raise;
namespace err = automation::err;

namespace {

const QString kSource = QStringLiteral("FileSystemObject");
constexpr int kDeviceIoError = 57; // the classic "Device I/O error"

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

// stat() that follows links; false when the path does not exist or cannot be reached.
bool StatPath(const QString& path, struct stat& st) {
    if (path.isEmpty()) return false;
    return ::stat(Native(path).constData(), &st) == 0;
}

// Drops trailing separators but keeps a lone root "/".
QString WithoutTrailingSlashes(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

} // namespace

// ---------------------------------------------------------------------------
// TextStream

struct TextStream::Impl {
    int fd = -1;
    QString path;
    std::vector<char> buffer = std::vector<char>(kBufferSize);
    std::size_t pos = 0;   // next unread byte in buffer
    std::size_t end = 0;   // one past the last valid byte in buffer
    bool eof = false;      // read() returned 0: nothing more will come
    std::int64_t bytesRead = 0; // from the file, by every read()
    dev_t dev = 0;         // identity of the file opened
    ino_t ino = 0;
    bool regular = false;  // a regular file, not a pipe or a device

    ~Impl() { CloseFd(); }

    void CloseFd() noexcept {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    void CheckOpen() const {
        if (fd < 0) Raise(err::ObjectClosed, QStringLiteral("The text stream is closed."), kSource);
    }

    // One read() into [into, into + n), retried when interrupted; 0 at the
    // end of the file. Raises 57 when the file cannot be read.
    std::size_t ReadSome(char* into, std::size_t n) {
        // A pipe, a terminal or a socket may keep us here as long as its writer
        // likes: what was written before is committed first. A regular file
        // answers from the disk or its cache without waiting for anyone, and a
        // commit per buffer would cost more than reading it.
        if (!regular) automation::RunBeforeBlockingHooks();
        for (;;) {
            const ssize_t got = ::read(fd, into, n);
            if (got >= 0) {
                bytesRead += got;
                return static_cast<std::size_t>(got);
            }
            if (errno == EINTR) continue;
            Raise(kDeviceIoError,
                  QStringLiteral("Cannot read '%1': %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))),
                  kSource);
        }
    }

    // Refills the buffer when it is used up. Returns false at the end of the
    // file. Invariant afterwards: pos < end, or the end of the file was reached.
    bool Fill() {
        if (pos < end) return true;
        if (eof) return false;
        pos = 0;
        end = ReadSome(buffer.data(), buffer.size());
        eof = end == 0;
        return !eof;
    }

    // Skips a UTF-8 byte-order mark at the very start of the file. A short
    // read (a pipe) can deliver fewer than three bytes, so it gathers them first.
    void SkipByteOrderMark() {
        while (end < 3 && !eof) {
            const std::size_t got = ReadSome(buffer.data() + end, buffer.size() - end);
            end += got;
            eof = got == 0;
        }
        if (end >= 3 && std::memcmp(buffer.data(), "\xEF\xBB\xBF", 3) == 0) pos = 3;
    }

    // The bytes of the next line, without its end; the line end (LF, CR LF
    // or a lone CR, also when CR and LF lie in two buffers) is consumed.
    // The view points into the buffer when the line lies wholly in it, else
    // into `spill`; it stays valid until the next read.
    std::string_view NextLine() {
        DropHugeSpill();
        spill.clear();
        bool spilled = false; // the line started in an earlier buffer
        auto finish = [&](const char* start, std::size_t n) -> std::string_view {
            if (!spilled) return {start, n};
            spill.append(start, n);
            return spill;
        };
        while (Fill()) {
            const char* start = buffer.data() + pos;
            const std::size_t avail = end - pos;
            const char* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
            const std::size_t span = lf ? static_cast<std::size_t>(lf - start) : avail;
            if (const char* cr = static_cast<const char*>(std::memchr(start, '\r', span))) {
                const auto n = static_cast<std::size_t>(cr - start);
                pos += n + 1;
                if (pos < end) {
                    if (buffer[pos] == '\n') ++pos;
                    return finish(start, n);
                }
                // The CR ends the buffer: keep the line, then look for its LF.
                spill.append(start, n);
                if (Fill() && buffer[pos] == '\n') ++pos;
                return spill;
            }
            if (lf) {
                pos += span + 1;
                return finish(start, span);
            }
            spill.append(start, span);
            spilled = true;
            pos += span;
        }
        return spill;
    }

    void DropHugeSpill() noexcept {
        if (spill.capacity() > kKeepSpillBytes) std::string().swap(spill);
    }

    static constexpr std::size_t kKeepSpillBytes = 1024 * 1024;
    std::string spill; // a line that spans buffers
};

TextStream::TextStream(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
TextStream::~TextStream() = default;

bool TextStream::AtEndOfStream() const {
    m_impl->CheckOpen();
    return !m_impl->Fill();
}

QString TextStream::ReadLine() {
    m_impl->CheckOpen();
    if (!m_impl->Fill()) Raise(err::InputPastEndOfFile, QStringLiteral("Input past end of file."), kSource);
    const std::string_view line = m_impl->NextLine();
    m_lastLineBytes = static_cast<std::int64_t>(line.size());
    QString text = DecodeEightBitLine(line.data(), line.size());
    m_impl->DropHugeSpill(); // the bytes of a huge line are not kept beside its text
    return text;
}

void TextStream::Close() { m_impl->CloseFd(); }

std::int64_t TextStream::BytesRead() const noexcept { return m_impl->bytesRead; }

bool TextStream::PathNamesTheFileRead() const {
    struct stat st {};
    return StatPath(m_impl->path, st) && st.st_dev == m_impl->dev && st.st_ino == m_impl->ino;
}

// ---------------------------------------------------------------------------
// FileSystemObject

bool FileSystemObject::FileExists(const QString& path) const {
    struct stat st {};
    return StatPath(path, st) && !S_ISDIR(st.st_mode);
}

bool FileSystemObject::FolderExists(const QString& path) const {
    struct stat st {};
    return StatPath(path, st) && S_ISDIR(st.st_mode);
}

void FileSystemObject::CreateFolder(const QString& path) const {
    const QString folder = WithoutTrailingSlashes(path);
    if (folder.isEmpty()) Raise(err::PathNotFound, QStringLiteral("Path not found: the folder name is empty."), kSource);
    if (::mkdir(Native(folder).constData(), 0777) == 0) return;
    const int e = errno;
    switch (e) {
    case EEXIST:
        Raise(err::FileAlreadyExists, QStringLiteral("File already exists: '%1'.").arg(folder), kSource);
    case ENOENT:
    case ENOTDIR:
        Raise(err::PathNotFound, QStringLiteral("Path not found: the parent of '%1' does not exist.").arg(folder),
              kSource);
    case EACCES:
    case EPERM:
    case EROFS:
        Raise(err::PermissionDenied, QStringLiteral("Permission denied: cannot create '%1'.").arg(folder), kSource);
    default:
        Raise(kDeviceIoError,
              QStringLiteral("Cannot create '%1': %2").arg(folder, QString::fromLocal8Bit(std::strerror(e))), kSource);
    }
}

QString FileSystemObject::GetBaseName(const QString& path) const {
    const QString trimmed = WithoutTrailingSlashes(path);
    const QString name = trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
    // A leading dot marks a hidden file on Linux, not an extension:
    // ".hidden" keeps its name, ".hidden.csv" loses ".csv".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

std::int64_t FileSystemObject::FileLength(const QString& path) const {
    struct stat st {};
    if (!StatPath(path, st) || S_ISDIR(st.st_mode))
        Raise(err::FileNotFound, QStringLiteral("File not found: '%1'.").arg(path), kSource);
    return static_cast<std::int64_t>(st.st_size);
}

Ref<TextStream> FileSystemObject::OpenTextFile(const QString& path, int ioMode, bool create, int format) const {
    if (ioMode != 1 || create || format != 0)
        Raise(err::InvalidProcedureCall,
              QStringLiteral("Invalid procedure call or argument: only reading existing 8-bit text is supported."),
              kSource);
    auto impl = std::make_unique<TextStream::Impl>();
    impl->path = path;
    if (path.isEmpty()) Raise(err::FileNotFound, QStringLiteral("File not found: the path is empty."), kSource);
    impl->fd = ::open(Native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (impl->fd < 0) {
        const int e = errno;
        if (e == EACCES || e == EPERM)
            Raise(err::PermissionDenied, QStringLiteral("Permission denied: '%1'.").arg(path), kSource);
        Raise(err::FileNotFound, QStringLiteral("File not found: '%1'.").arg(path), kSource);
    }
    struct stat st {};
    if (::fstat(impl->fd, &st) != 0 || S_ISDIR(st.st_mode))
        Raise(err::PermissionDenied, QStringLiteral("Permission denied: '%1' is a folder.").arg(path), kSource);
    impl->dev = st.st_dev;
    impl->ino = st.st_ino;
    impl->regular = S_ISREG(st.st_mode);
    impl->SkipByteOrderMark();
    return Ref<TextStream>(new TextStream(std::move(impl)));
}

QString LibraryFolder(const void* addressInLibrary) {
    Dl_info info{};
    if (::dladdr(addressInLibrary, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
        Raise(err::PathNotFound, QStringLiteral("Path not found: no library file holds the given address."), kSource);
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}

QString ComponentFolderOf(const QString& libraryFolder, const QString& libraryName) {
    // access() asks with the real ids, as the process will later create files.
    if (::access(Native(libraryFolder).constData(), W_OK) == 0) return libraryFolder;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/' + libraryName;
}

QString ComponentFolder(const void* addressInLibrary, const QString& libraryName) {
    return ComponentFolderOf(LibraryFolder(addressInLibrary), libraryName);
}

} // namespace zz::files
