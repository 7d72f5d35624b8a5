// The file system object and the 8-bit text stream.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/automation/error.h"
#include "platform/files/fso.h"
#include "platform/files/textdecode.h"

using namespace zz;
using files::FileSystemObject;
using files::TextStream;
namespace err = automation::err;

namespace {

constexpr std::size_t kBuf = TextStream::kBufferSize;

class FilesTest : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return dir.filePath(name); }
    QString Write(const std::string& bytes, const QString& name = QStringLiteral("t.csv")) const {
        QFile f(Path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return f.fileName();
    }
    int ErrorOf(const std::function<void()>& f) const {
        try {
            f();
        } catch (const automation::AutomationError& e) {
            return e.number();
        }
        return 0;
    }
    QTemporaryDir dir;
    FileSystemObject fso;
};

struct ReadLines {
    std::vector<QString> lines;
    std::vector<std::int64_t> bytes;
};

ReadLines ReadAll(TextStream& ts) {
    ReadLines r;
    while (!ts.AtEndOfStream()) {
        r.lines.push_back(ts.ReadLine());
        r.bytes.push_back(ts.LastLineBytes());
    }
    return r;
}

std::string Pad(std::size_t n) { return std::string(n, 'a'); }
QString QPad(std::size_t n) { return QString(static_cast<qsizetype>(n), QLatin1Char('a')); }

} // namespace

// Line ends, empty lines, the byte-order mark and lines around a buffer boundary.
TEST_F(FilesTest, SplitsLinesAtEveryKindOfLineEnd) {
    struct Row {
        const char* name;
        std::string bytes;
        std::vector<QString> lines;
    };
    const std::vector<Row> rows = {
        {"LF", "a\nb\n", {"a", "b"}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"lone CR", "a\rb\r", {"a", "b"}},
        {"mixed", "a\n\r\nb\rc", {"a", "", "b", "c"}},
        {"CR CR LF is an empty line", "a\r\r\nb", {"a", "", "b"}},
        {"no final newline", "x,y\n1,2", {"x,y", "1,2"}},
        {"empty lines", "\n\n", {"", ""}},
        {"only CR LF", "\r\n", {""}},
        {"empty file", "", {}},
        {"BOM dropped", "\xEF\xBB\xBFx,y\n1", {"x,y", "1"}},
        {"only a BOM", "\xEF\xBB\xBF", {}},
        {"BOM inside a line is text", "a\xEF\xBB\xBF", {QStringLiteral("a\uFEFF")}},
        // Only the mark that opens the file is a mark; any later U+FEFF is text,
        // also where it opens a line (as where two files were concatenated).
        {"BOM opening a later line is text", "x\n\xEF\xBB\xBF" "1\n\xEF\xBB\xBF\xEF\xBB\xBF",
         {"x", QStringLiteral("\uFEFF" "1"), QStringLiteral("\uFEFF\uFEFF")}},
        {"second BOM at the start is text", "\xEF\xBB\xBF\xEF\xBB\xBFx,y\n1", {QStringLiteral("\uFEFFx,y"), "1"}},
        {"BOM opening a line after CR", "a\r\xEF\xBB\xBF" "b", {"a", QStringLiteral("\uFEFF" "b")}},
        {"CR LF split by the buffer", Pad(kBuf - 1) + "\r\nb", {QPad(kBuf - 1), "b"}},
        {"lone CR at the buffer end", Pad(kBuf - 1) + "\rb", {QPad(kBuf - 1), "b"}},
        {"CR as last byte of a full buffer", Pad(kBuf - 1) + "\r", {QPad(kBuf - 1)}},
        {"LF first in the next buffer", Pad(kBuf) + "\nb", {QPad(kBuf), "b"}},
        {"line across two buffers", "h\n" + Pad(kBuf + 10) + "\r\nt", {"h", QPad(kBuf + 10), "t"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto ts = fso.OpenTextFile(Write(row.bytes), 1, false, 0);
        const ReadLines got = ReadAll(*ts);
        EXPECT_EQ(got.lines, row.lines);
        for (std::size_t i = 0; i < got.lines.size() && i < row.lines.size(); ++i)
            EXPECT_EQ(got.bytes[i], row.lines[i].toUtf8().size()) << "line " << i; // the rows' lines are UTF-8
        EXPECT_EQ(ErrorOf([&] { ts->ReadLine(); }), err::InputPastEndOfFile);
    }
}

// Per line: UTF-8 when valid, Windows-1252 otherwise; LastLineBytes counts bytes.
TEST_F(FilesTest, DecodesEachLineAsUtf8OrWindows1252) {
    struct Row {
        const char* name;
        std::string bytes;
        QString text;
    };
    const std::vector<Row> rows = {
        {"ASCII", "Depth,pH", QStringLiteral("Depth,pH")},
        {"UTF-8", "caf\xC3\xA9", QStringLiteral("caf\u00E9")},
        {"UTF-8 four bytes", "\xF0\x9F\x98\x80", QString::fromUcs4(U"\U0001F600", 1)},
        {"1252 Latin-1 range", "caf\xE9", QStringLiteral("caf\u00E9")},
        {"1252 euro and Y diaeresis", "\x80\x9F", QStringLiteral("\u20AC\u0178")},
        {"1252 quotes and dashes", "\x93q\x94\x96\x97", QStringLiteral("\u201Cq\u201D\u2013\u2014")},
        {"1252 undefined bytes kept as C1", "\x81\x8D\x8F\x90\x9D", QStringLiteral("\u0081\u008D\u008F\u0090\u009D")},
        {"overlong is not UTF-8", "\xC0\xAF", QStringLiteral("\u00C0\u00AF")},
        {"surrogate is not UTF-8", "\xED\xA0\x80", QStringLiteral("\u00ED\u00A0\u20AC")},
        {"above U+10FFFF is not UTF-8", "\xF4\x90\x80\x80", QStringLiteral("\u00F4\u0090\u20AC\u20AC")},
        {"truncated sequence is not UTF-8", "a\xE2\x82", QStringLiteral("a\u00E2\u201A")},
        {"NUL byte kept", std::string("a\0b", 3), QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b")},
        {"NUL in a 1252 line", std::string("\xE9\0", 2), QString(QChar(0xE9)) + QChar(0)},
    };
    std::string file;
    for (const Row& row : rows) file += row.bytes + "\n";
    auto ts = fso.OpenTextFile(Write(file));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(ts->AtEndOfStream());
        EXPECT_EQ(ts->ReadLine(), row.text);
        EXPECT_EQ(ts->LastLineBytes(), static_cast<std::int64_t>(row.bytes.size()));
    }
    EXPECT_TRUE(ts->AtEndOfStream());
}

TEST_F(FilesTest, ReadsAFiveMegabyteLineWithoutTrouble) {
    const std::size_t n = 5 * 1024 * 1024;
    std::string big(n, 'x');
    big[n / 2] = '\xE9'; // makes the whole line Windows-1252
    auto ts = fso.OpenTextFile(Write("h\n" + big + "\r\nt"));
    EXPECT_EQ(ts->ReadLine(), QStringLiteral("h"));
    const QString line = ts->ReadLine();
    EXPECT_EQ(ts->LastLineBytes(), static_cast<std::int64_t>(n));
    ASSERT_EQ(line.size(), static_cast<qsizetype>(n));
    EXPECT_EQ(line[n / 2], QChar(0xE9));
    EXPECT_EQ(ts->ReadLine(), QStringLiteral("t"));
    EXPECT_TRUE(ts->AtEndOfStream());
}

// A stream must hand out a line before the rest of the file exists: a pipe
// whose writer holds back its end shows that nothing reads to the end first.
TEST_F(FilesTest, ReturnsALineEndedByLfWhileTheWriterStillHoldsThePipe) {
    const QString fifo = Path(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    std::atomic<bool> closed{false};
    // The writer holds the FIFO open before the reader opens it (O_RDWR does
    // not wait for a reader): a FIFO that no process writes is refused.
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::thread writer([&] {
        const char first[] = "header\n";
        [[maybe_unused]] auto w1 = ::write(fd, first, sizeof first - 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        closed = true;
        ::close(fd);
    });
    auto ts = fso.OpenTextFile(fifo);
    const QString first = ts->ReadLine();
    const bool beforeClose = !closed;
    writer.join();
    EXPECT_EQ(first, QStringLiteral("header"));
    EXPECT_TRUE(beforeClose) << "the stream waited for the end of the file";
    EXPECT_TRUE(ts->AtEndOfStream());
}

TEST_F(FilesTest, OpenTextFileRefusals) {
    struct Row {
        const char* name;
        std::function<void()> open;
        int error;
    };
    const QString file = Write("a\n");
    const std::vector<Row> rows = {
        {"missing file", [&] { fso.OpenTextFile(Path("none.csv")); }, err::FileNotFound},
        {"empty path", [&] { fso.OpenTextFile(QString()); }, err::FileNotFound},
        {"missing folder", [&] { fso.OpenTextFile(Path("no/none.csv")); }, err::FileNotFound},
        {"a folder", [&] { fso.OpenTextFile(dir.path()); }, err::PermissionDenied},
        {"for writing", [&] { fso.OpenTextFile(file, 2); }, err::InvalidProcedureCall},
        {"create", [&] { fso.OpenTextFile(file, 1, true); }, err::InvalidProcedureCall},
        {"UTF-16", [&] { fso.OpenTextFile(file, 1, false, -1); }, err::InvalidProcedureCall},
    };
    for (const Row& row : rows) EXPECT_EQ(ErrorOf(row.open), row.error) << row.name;

    if (::geteuid() != 0) { // root reads everything
        const QString locked = Write("x", QStringLiteral("locked.csv"));
        ::chmod(QFile::encodeName(locked).constData(), 0);
        EXPECT_EQ(ErrorOf([&] { fso.OpenTextFile(locked); }), err::PermissionDenied);
    }

    auto ts = fso.OpenTextFile(file);
    ts->Close();
    EXPECT_EQ(ErrorOf([&] { ts->ReadLine(); }), err::ObjectClosed);
    EXPECT_EQ(ErrorOf([&] { (void)ts->AtEndOfStream(); }), err::ObjectClosed);
}

TEST_F(FilesTest, FilesAndFolders) {
    const QString file = Write("12345");
    EXPECT_TRUE(fso.FileExists(file));
    EXPECT_FALSE(fso.FolderExists(file));
    EXPECT_TRUE(fso.FolderExists(dir.path()));
    EXPECT_FALSE(fso.FileExists(dir.path()));
    EXPECT_FALSE(fso.FileExists(Path("none")));
    EXPECT_FALSE(fso.FolderExists(Path("none")));
    EXPECT_FALSE(fso.FileExists(QString()));
    EXPECT_FALSE(fso.FolderExists(QString()));

    EXPECT_EQ(fso.FileLength(file), 5);
    EXPECT_EQ(fso.FileLength(Write("", QStringLiteral("empty"))), 0);
    EXPECT_EQ(ErrorOf([&] { fso.FileLength(Path("none")); }), err::FileNotFound);
    EXPECT_EQ(ErrorOf([&] { fso.FileLength(dir.path()); }), err::FileNotFound);

    // Beyond 32 bits: a sparse file of 5 GiB takes no disk space.
    const QString huge = Path(QStringLiteral("huge"));
    const int fd = ::open(QFile::encodeName(huge).constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    const std::int64_t fiveGiB = std::int64_t{5} << 30;
    const bool sized = ::ftruncate(fd, fiveGiB) == 0;
    ::close(fd);
    if (sized) {
        EXPECT_EQ(fso.FileLength(huge), fiveGiB);
    }
}

TEST_F(FilesTest, CreateFolderMakesTheLastLevelOnly) {
    const QString sys = Path(QStringLiteral("Sys"));
    fso.CreateFolder(sys);
    EXPECT_TRUE(fso.FolderExists(sys));
    fso.CreateFolder(sys + QStringLiteral("/MappingDatabase/")); // a trailing "/" is ignored
    EXPECT_TRUE(fso.FolderExists(sys + QStringLiteral("/MappingDatabase")));

    struct Row {
        const char* name;
        QString path;
        int error;
    };
    const std::vector<Row> rows = {
        {"exists", sys, err::FileAlreadyExists},
        {"a file is there", Write("x", QStringLiteral("f")), err::FileAlreadyExists},
        {"parent missing", Path(QStringLiteral("Other/MappingDatabase")), err::PathNotFound},
        {"parent is a file", Path(QStringLiteral("f/sub")), err::PathNotFound},
        {"empty path", QString(), err::PathNotFound},
    };
    for (const Row& row : rows) EXPECT_EQ(ErrorOf([&] { fso.CreateFolder(row.path); }), row.error) << row.name;
    EXPECT_FALSE(fso.FolderExists(Path(QStringLiteral("Other"))));

    if (::geteuid() != 0) {
        const QString ro = Path(QStringLiteral("ro"));
        fso.CreateFolder(ro);
        ::chmod(QFile::encodeName(ro).constData(), 0500);
        EXPECT_EQ(ErrorOf([&] { fso.CreateFolder(ro + QStringLiteral("/x")); }), err::PermissionDenied);
        ::chmod(QFile::encodeName(ro).constData(), 0700);
    }
}

TEST(FileSystemObject, GetBaseName) {
    const std::vector<std::pair<QString, QString>> rows = {
        {"C:/x/site-A.csv", "site-A"},
        {"/data/wells.2003.csv", "wells.2003"},
        {"noext", "noext"},
        {"/data/noext", "noext"},
        {"name.", "name"},
        {".hidden", ".hidden"},
        {"/data/.hidden.csv", ".hidden"},
        {"/data/folder/", "folder"},
        {"/data/a b.csv", "a b"},
        {"/data/a\\b.csv", "a\\b"}, // a backslash is part of a Linux file name
        {"/", ""},
        {"", ""},
    };
    FileSystemObject fso;
    for (const auto& [path, base] : rows) EXPECT_EQ(fso.GetBaseName(path), base) << path.toStdString();
}

// A build or a copy installed for this user keeps its systems beside the
// library file; an installed, read-only copy in the per-user data folder.
TEST(FileSystemObject, ComponentFolderIsTheLibraryFolderWhileWritableElseThePerUserDataFolder) {
    QTemporaryDir dir, data;
    ASSERT_TRUE(dir.isValid() && data.isValid());
    const QString lib = dir.filePath(QStringLiteral("lib"));
    ASSERT_EQ(::mkdir(QFile::encodeName(lib).constData(), 0755), 0);
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    EXPECT_EQ(files::ComponentFolderOf(lib, QStringLiteral("ZoZudoroz")), lib);
    EXPECT_EQ(files::ComponentFolder(reinterpret_cast<const void*>(&files::LibraryFolder), QStringLiteral("X")),
              files::LibraryFolder(reinterpret_cast<const void*>(&files::LibraryFolder)));
    const QString perUser = data.path() + QStringLiteral("/ZoZudoroz");
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(QFile::encodeName(lib).constData(), 0555), 0);
        EXPECT_EQ(files::ComponentFolderOf(lib, QStringLiteral("ZoZudoroz")), perUser);
        ::chmod(QFile::encodeName(lib).constData(), 0755);
    } else {
        // Root may write anywhere: ask as a user who may not (nobody), in a child.
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const bool ok = ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0 &&
                            files::ComponentFolderOf(lib, QStringLiteral("ZoZudoroz")) == perUser;
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    qputenv("XDG_DATA_HOME", oldDataHome);
}

TEST(FileSystemObject, LibraryFolderIsTheFolderOfTheLibraryFile) {
    const QString folder = files::LibraryFolder(reinterpret_cast<const void*>(&files::LibraryFolder));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/libzz_files.so"))) << folder.toStdString();
    EXPECT_FALSE(folder.endsWith(QLatin1Char('/')));

    int onTheStack = 0; // no library file holds it
    int error = 0;
    try {
        files::LibraryFolder(&onTheStack);
    } catch (const automation::AutomationError& e) {
        error = e.number();
    }
    EXPECT_EQ(error, err::PathNotFound);
}

// What is no file of text is refused at the open, with its kind in the
// message and before any call that could wait: a FIFO that no process
// writes (a blocking open or read would wait forever), a device, a socket.
TEST_F(FilesTest, SpecialFilesAreRefusedAtOnce) {
    const QString fifo = Path(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString socketPath = Path(QStringLiteral("sock"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, QFile::encodeName(socketPath).constData(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    struct Row {
        const char* name;
        QString path;
        int error;
        const char* says;
    };
    const Row rows[] = {
        {"FIFO without a writer", fifo, err::PathFileAccess, "that no program writes to"},
        {"character device", QStringLiteral("/dev/zero"), err::PathFileAccess, "is a device"},
        {"terminal device", QStringLiteral("/dev/tty"), err::PathFileAccess, "is a device"},
        {"socket", socketPath, err::PathFileAccess, "is a socket"},
        {"folder", dir.path(), err::PermissionDenied, "is a folder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto start = std::chrono::steady_clock::now();
        try {
            fso.OpenTextFile(row.path);
            ADD_FAILURE() << "opened";
        } catch (const automation::AutomationError& e) {
            EXPECT_EQ(e.number(), row.error);
            EXPECT_TRUE(e.description().contains(QString::fromUtf8(row.says))) << e.description().toStdString();
            EXPECT_TRUE(e.description().contains(row.path)) << e.description().toStdString();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
    ::close(sock);
}

// A line past kMaxLineBytes ends the reading with 32756, naming the line and
// the limit; the lines before it read as they are, and a line of exactly the
// limit is still a line. A sparse file makes the bytes without a disk.
TEST_F(FilesTest, ALineLongerThanTheLimitIsRefusedAfterTheLinesBeforeIt) {
    const auto sparse = [&](const std::string& head, std::size_t zeros, const std::string& tail, const QString& name) {
        const QString path = Write(head, name);
        EXPECT_EQ(::truncate(QFile::encodeName(path).constData(), static_cast<off_t>(head.size() + zeros)), 0);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::Append));
        f.write(tail.data(), static_cast<qint64>(tail.size()));
        return path;
    };
    {
        auto ts = fso.OpenTextFile(sparse("a,b\n1,2\n", files::kMaxLineBytes + 1, "\n3,4\n", QStringLiteral("over.csv")));
        EXPECT_EQ(ts->ReadLine(), QStringLiteral("a,b"));
        EXPECT_EQ(ts->ReadLine(), QStringLiteral("1,2"));
        try {
            ts->ReadLine();
            ADD_FAILURE() << "the long line was read";
        } catch (const automation::AutomationError& e) {
            EXPECT_EQ(e.number(), err::LineTooLong);
            EXPECT_EQ(e.description(), QStringLiteral("line 3 is longer than 64 MiB, the limit of a line"));
        }
        EXPECT_EQ(ts->LinesRead(), 2);
    }
    {
        auto ts = fso.OpenTextFile(sparse("a\n", files::kMaxLineBytes, "\r\nb\n", QStringLiteral("at.csv")));
        EXPECT_EQ(ts->ReadLine(), QStringLiteral("a"));
        EXPECT_EQ(ts->ReadLine().size(), static_cast<qsizetype>(files::kMaxLineBytes));
        EXPECT_EQ(ts->ReadLine(), QStringLiteral("b"));
        EXPECT_TRUE(ts->AtEndOfStream());
    }
}

// A file name that is not valid UTF-8 opens by its own bytes, and messages
// show those bytes as U+FFFD.
TEST_F(FilesTest, ANameThatIsNotUtf8OpensByItsBytes) {
    const QByteArray native = QFile::encodeName(dir.path()) + "/caf\xE9-\xFF.csv";
    {
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "x\n", 2), 2);
        ::close(fd);
    }
    const QString path = files::PathFromNative(native);
    EXPECT_EQ(files::NativePath(path), native);
    EXPECT_TRUE(fso.FileExists(path));
    EXPECT_EQ(fso.FileLength(path), 2);
    EXPECT_EQ(fso.OpenTextFile(path)->ReadLine(), QStringLiteral("x"));
    EXPECT_TRUE(files::DisplayPath(path).endsWith(QStringLiteral("/caf\uFFFD-\uFFFD.csv")));
    // Valid UTF-8 decodes as it is and encodes back the same.
    const QByteArray utf8 = "/tmp/gr\xC3\xBC\xC3\x9F.csv";
    EXPECT_EQ(files::PathFromNative(utf8), QStringLiteral("/tmp/gr\u00FC\u00DF.csv"));
    EXPECT_EQ(files::NativePath(files::PathFromNative(utf8)), utf8);
    ::unlink(native.constData());
    try {
        fso.OpenTextFile(path);
        ADD_FAILURE() << "opened";
    } catch (const automation::AutomationError& e) {
        EXPECT_TRUE(e.description().contains(QStringLiteral("caf\uFFFD-\uFFFD.csv"))) << e.description().toStdString();
    }
}
