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

#include <algorithm>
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

QByteArray Native(const QString& path) { return NativePath(path); }

// stat() that follows links; false when the path does not exist or cannot be reached.
bool StatPath(const QString& path, struct stat& st) {
    if (path.isEmpty()) return false;
    return ::stat(Native(path).constData(), &st) == 0;
}

// Bytes of the UTF-8 sequence that the lead byte c opens; 0 when c opens none.
std::size_t Utf8SequenceLength(unsigned char c) {
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

constexpr char16_t kEscapedByteBase = 0xDC00; // U+DC80..U+DCFF stand for bytes 0x80..0xFF

bool IsEscapedByte(char16_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

// What a file's kind means for reading it as text; empty for a regular file
// or a FIFO (which are read).
QString RefusedKind(mode_t mode) {
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("is a device, not a file of text");
    if (S_ISSOCK(mode)) return QStringLiteral("is a socket, not a file of text");
    if (!S_ISREG(mode) && !S_ISFIFO(mode) && !S_ISDIR(mode)) return QStringLiteral("is not a file of text");
    return {};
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

    // Takes over what the open's check read of a FIFO.
    void Preload(const std::vector<char>& bytes) {
        if (bytes.empty()) return; // a regular file, or a FIFO with nothing written yet
        std::memcpy(buffer.data(), bytes.data(), bytes.size());
        end = bytes.size();
        bytesRead += static_cast<std::int64_t>(bytes.size());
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
    // Raises 32756 once the line holds more than kMaxLineBytes, having
    // dropped what it held of it.
    std::string_view NextLine(std::int64_t lineNumber) {
        DropHugeSpill();
        spill.clear();
        bool spilled = false; // the line started in an earlier buffer
        auto keep = [&](const char* start, std::size_t n) { Spill(start, n, lineNumber); };
        auto finish = [&](const char* start, std::size_t n) -> std::string_view {
            if (!spilled) return {start, n};
            keep(start, n);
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
                keep(start, n);
                if (Fill() && buffer[pos] == '\n') ++pos;
                return spill;
            }
            if (lf) {
                pos += span + 1;
                return finish(start, span);
            }
            keep(start, span);
            spilled = true;
            pos += span;
        }
        return spill;
    }

    // Appends n bytes of a line to `spill`, whose room grows by doubling up
    // to the limit and never past it (so a line at the limit holds at most
    // kMaxLineBytes here, not twice that).
    void Spill(const char* start, std::size_t n, std::int64_t lineNumber) {
        if (spill.size() + n > kMaxLineBytes) {
            std::string().swap(spill);
            Raise(err::LineTooLong,
                  QStringLiteral("line %1 is longer than %2, the limit of a line").arg(lineNumber).arg(MaxLineText()),
                  kSource);
        }
        if (spill.size() + n > spill.capacity())
            spill.reserve(std::min(kMaxLineBytes, std::max(spill.size() + n, 2 * spill.capacity())));
        spill.append(start, n);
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
    const std::string_view line = m_impl->NextLine(m_linesRead + 1);
    ++m_linesRead;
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
    OpenedFile opened = OpenForReading(path, kSource);
    impl->fd = opened.fd;
    struct stat st {};
    if (::fstat(impl->fd, &st) == 0) {
        impl->dev = st.st_dev;
        impl->ino = st.st_ino;
    }
    impl->regular = opened.regular;
    impl->Preload(opened.firstBytes);
    impl->SkipByteOrderMark();
    return Ref<TextStream>(new TextStream(std::move(impl)));
}

QString MaxLineText() { return QStringLiteral("%1 MiB").arg(kMaxLineBytes / (1024 * 1024)); }

QString PathFromNative(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* e = p + bytes.size();
    while (p < e) {
        const std::size_t n = Utf8SequenceLength(*p);
        if (n == 1) {
            out += QChar(char16_t(*p++));
        } else if (n > 1 && static_cast<std::size_t>(e - p) >= n &&
                   IsValidUtf8(reinterpret_cast<const char*>(p), n)) {
            out += QString::fromUtf8(reinterpret_cast<const char*>(p), static_cast<qsizetype>(n));
            p += n;
        } else {
            out += QChar(char16_t(kEscapedByteBase + *p++));
        }
    }
    return out;
}

QByteArray NativePath(const QString& path) {
    QByteArray out;
    out.reserve(path.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !IsEscapedByte(path[i].unicode())) continue;
        out += QStringView(path).mid(runStart, i - runStart).toUtf8();
        if (i < path.size()) out += static_cast<char>(path[i].unicode() - kEscapedByteBase);
        runStart = i + 1;
    }
    return out;
}

QString DisplayPath(const QString& path) {
    QString out = path;
    for (QChar& c : out)
        if (IsEscapedByte(c.unicode())) c = QChar::ReplacementCharacter;
    return out;
}

OpenedFile OpenForReading(const QString& path, const QString& source) {
    const QString shown = DisplayPath(path);
    if (path.isEmpty()) Raise(err::FileNotFound, QStringLiteral("File not found: the path is empty."), source);
    const QByteArray native = NativePath(path);
    // The kind first, by stat(), which never waits: opening a device or a
    // terminal can block, and a socket does not open at all.
    struct stat st {};
    if (::stat(native.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            Raise(err::PermissionDenied, QStringLiteral("Permission denied: '%1' is a folder.").arg(shown), source);
        if (const QString kind = RefusedKind(st.st_mode); !kind.isEmpty())
            Raise(err::PathFileAccess, QStringLiteral("'%1' %2").arg(shown, kind), source);
    }
    OpenedFile f;
    // O_NONBLOCK: a FIFO opens at once, with or without a writer.
    f.fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (f.fd < 0) {
        const int e = errno;
        if (e == EACCES || e == EPERM)
            Raise(err::PermissionDenied, QStringLiteral("Permission denied: '%1'.").arg(shown), source);
        if (e == ENXIO) Raise(err::PathFileAccess, QStringLiteral("'%1' is not a file of text").arg(shown), source);
        Raise(err::FileNotFound, QStringLiteral("File not found: '%1'.").arg(shown), source);
    }
    // Closed again when the checks below refuse the file.
    struct Guard {
        int fd;
        ~Guard() {
            if (fd >= 0) ::close(fd);
        }
    } guard{f.fd};
    // Again on what was opened: the path may name another file by now.
    if (::fstat(f.fd, &st) != 0)
        Raise(kDeviceIoError, QStringLiteral("Cannot read '%1': %2").arg(shown, QString::fromLocal8Bit(std::strerror(errno))),
              source);
    if (S_ISDIR(st.st_mode))
        Raise(err::PermissionDenied, QStringLiteral("Permission denied: '%1' is a folder.").arg(shown), source);
    if (const QString kind = RefusedKind(st.st_mode); !kind.isEmpty())
        Raise(err::PathFileAccess, QStringLiteral("'%1' %2").arg(shown, kind), source);
    f.regular = S_ISREG(st.st_mode);
    if (S_ISFIFO(st.st_mode)) {
        // A FIFO that a process writes to answers "nothing yet" (EAGAIN) or
        // bytes; one that no process holds open for writing answers the end
        // at once, and a blocking read of it would wait for a writer forever.
        f.firstBytes.resize(TextStream::kBufferSize);
        ssize_t got = -1;
        do got = ::read(f.fd, f.firstBytes.data(), f.firstBytes.size());
        while (got < 0 && errno == EINTR);
        if (got == 0)
            Raise(err::PathFileAccess,
                  QStringLiteral("'%1' is a pipe (FIFO) that no program writes to").arg(shown), source);
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            Raise(kDeviceIoError,
                  QStringLiteral("Cannot read '%1': %2").arg(shown, QString::fromLocal8Bit(std::strerror(errno))), source);
        f.firstBytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    // Reads from here on may wait (a FIFO's writer); a regular file never does.
    const int flags = ::fcntl(f.fd, F_GETFL);
    if (flags >= 0) ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
    guard.fd = -1;
    return f;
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
