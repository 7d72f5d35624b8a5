// The text stream against the reference line splitter: the same lines, each
// with its byte count, in the same order, then the end. A line that is valid
// UTF-8 reads back as exactly its bytes (a U+FEFF that opens it included);
// any other line is one character per byte, the ASCII bytes unchanged. The
// first byte of the input sets where the 64 KiB read buffer ends inside it, so
// lines and line ends that straddle two reads are exercised.
#include <string>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "fuzz/support.h"
#include "platform/files/fso.h"
#include "platform/files/textdecode.h"

using zz::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("f.csv"));
    if (size == 0) return 0;
    // A first line that ends shift bytes before the first buffer's end.
    const std::size_t shift = data[0] % 8 == 0 ? 0 : data[0];
    std::string bytes;
    if (shift) bytes.assign(zz::files::TextStream::kBufferSize - shift - 1, 'a').append("\n");
    bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
    {
        QFile f(path);
        Check(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the input file");
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    const auto lines = zz::fuzz::ReferenceLines(bytes);
    zz::files::FileSystemObject fso;
    auto ts = fso.OpenTextFile(path, 1, false, 0);
    std::size_t k = 0;
    while (!ts->AtEndOfStream()) {
        const QString line = ts->ReadLine();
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
    Check(k == lines.size(), "the stream ends before the reference");
    return 0;
}
