// The text stream against the reference line splitter: the same lines, each
// with its byte count, in the same order, then the end. A line that is valid
// UTF-8 reads back as exactly its bytes (a U+FEFF that opens it included);
// any other line is one character per byte, the ASCII bytes unchanged. The
// first byte of the input sets where the 64 KiB read buffer ends inside it, so
// lines and line ends that straddle two reads are exercised. When it is 0xFF
// (in the first 16 such inputs of a run), a line one byte past the limit
// (kMaxLineBytes) follows the input's bytes:
// the lines before it read as the reference cuts them, then ReadLine fails
// with 32756 naming that line's number, and the stream holds no more memory
// for it than the limit.
#include <string>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "fuzz/support.h"
#include "platform/automation/error.h"
#include "platform/files/fso.h"
#include "platform/files/textdecode.h"

using zz::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("f.csv"));
    if (size == 0) return 0;
    // A first line that ends shift bytes before the first buffer's end.
    // Reading 64 MiB costs a third of a second under the sanitizers: a run
    // tries the limit on its first 16 such inputs, the rest shift the buffer.
    static int overLimitRuns = 0;
    const bool overLimit = data[0] == 0xFF && overLimitRuns++ < 16;
    const std::size_t shift = overLimit || data[0] % 8 == 0 ? 0 : data[0];
    std::string bytes;
    if (shift) bytes.assign(zz::files::TextStream::kBufferSize - shift - 1, 'a').append("\n");
    bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
    // Whole lines first, so that the long one is a line of its own.
    if (overLimit && !bytes.empty() && bytes.back() != '\n' && bytes.back() != '\r') bytes += '\n';
    {
        QFile f(path);
        Check(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the input file");
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
        // The long line as a hole of NUL bytes (no line end among them),
        // which costs the disk nothing.
        if (overLimit) Check(f.resize(f.size() + static_cast<qint64>(zz::files::kMaxLineBytes) + 1), "cannot extend the file");
    }
    const auto lines = zz::fuzz::ReferenceLines(bytes); // without the long line: it is refused, not read
    zz::files::FileSystemObject fso;
    auto ts = fso.OpenTextFile(path, 1, false, 0);
    std::size_t k = 0;
    while (!ts->AtEndOfStream()) {
        QString line;
        try {
            line = ts->ReadLine();
        } catch (const zz::automation::AutomationError& e) {
            Check(overLimit && k == lines.size(), "ReadLine failed on a line within the limit:", e.description());
            Check(e.number() == zz::automation::err::LineTooLong, "the long line fails with another error:", e.description());
            Check(e.description() == QStringLiteral("line %1 is longer than 64 MiB, the limit of a line").arg(k + 1),
                  "the long line's error names another line or limit:", e.description());
            return 0;
        }
        const QString where = QStringLiteral("line %1").arg(k + 1);
        Check(k < lines.size(), "the stream gives more lines than the reference at", where);
        const std::string_view want = lines[k++];
        Check(ts->LastLineBytes() == static_cast<std::int64_t>(want.size()), "byte count differs at", where);
        if (zz::files::IsValidUtf8(want.data(), want.size())) {
            const QByteArray back = line.toUtf8();
            Check(std::string_view(back.constData(), static_cast<std::size_t>(back.size())) == want,
                  "a UTF-8 line does not read back as its bytes at", where);
        } else {
            Check(line.size() == static_cast<qsizetype>(want.size()), "a Windows-1252 line is not one character per byte at", where);
            for (std::size_t i = 0; i < want.size(); ++i) {
                const auto b = static_cast<unsigned char>(want[i]);
                const char16_t c = line[static_cast<qsizetype>(i)].unicode();
                Check(b < 0x80 ? c == b : c >= 0x80, "a Windows-1252 byte decodes wrongly at", where);
            }
        }
    }
    Check(!overLimit, "a line past the limit was read");
    Check(k == lines.size(), "the stream ends before the reference");
    return 0;
}
