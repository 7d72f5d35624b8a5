// The legend scheme store's reading of its file, on arbitrary bytes as the
// file. The reference is a separate reading of the same format with Qt's JSON
// parser: an object with "format", "version" 1 and a "schemes" object whose
// entries hold as many colours (texts) as ranges (pairs of texts).
// Afterwards:
// - a file of that form stays byte for byte, and the store knows each of its
//   schemes with its colours, in order;
// - any other file is set aside (renamed, its bytes kept under the new name)
//   and the store goes on empty;
// - no answer raises but a lookup of a name the store does not hold.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "fuzz/support.h"
#include "legend/schemestore.h"
#include "platform/automation/error.h"

using zz::fuzz::Check;

namespace {

// The schemes' names and colours when the bytes are a scheme file, else nullopt.
std::optional<std::map<QString, QStringList>> Reference(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject root = doc.object();
    if (root.value(QStringLiteral("format")).toString() != QStringLiteral("DiZiduziRezuvi schemes") ||
        root.value(QStringLiteral("version")).toInt(-1) != 1 || !root.value(QStringLiteral("schemes")).isObject())
        return std::nullopt;
    std::map<QString, QStringList> out;
    const QJsonObject schemes = root.value(QStringLiteral("schemes")).toObject();
    for (auto it = schemes.begin(); it != schemes.end(); ++it) {
        const QJsonObject s = it.value().toObject();
        const QJsonValue colors = s.value(QStringLiteral("colors")), ranges = s.value(QStringLiteral("ranges"));
        if (!it.value().isObject() || !colors.isArray() || !ranges.isArray() ||
            colors.toArray().size() != ranges.toArray().size())
            return std::nullopt;
        QStringList c;
        for (const QJsonValue v : colors.toArray()) {
            if (!v.isString()) return std::nullopt;
            c << v.toString();
        }
        for (const QJsonValue r : ranges.toArray()) {
            const QJsonArray pair = r.toArray();
            if (!r.isArray() || pair.size() != 2 || !pair[0].isString() || !pair[1].isString()) return std::nullopt;
        }
        out.emplace(it.key(), c);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("schemes.json"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    {
        QFile f(path);
        Check(f.open(QIODevice::WriteOnly), "cannot write the input file");
        f.write(bytes);
    }
    const auto want = Reference(bytes);
    zz::legend::SchemeStore store(path);
    try {
        (void)store.SchemeExists(QStringLiteral("no such scheme \u0001"));
    } catch (const zz::automation::AutomationError& e) {
        Check(false, "reading the store raised:", e.description());
    }
    const QStringList left = QDir(dir.path()).entryList(QDir::Files);
    if (want) {
        QFile f(path);
        Check(f.open(QIODevice::ReadOnly) && f.readAll() == bytes, "a scheme file was changed or moved");
        for (const auto& [name, colors] : *want) {
            Check(store.SchemeExists(name) == zz::automation::VTrue, "a scheme of the file is not known:", name);
            zz::automation::TextArray got;
            store.GetSchemeColors(name, got);
            QStringList g;
            for (std::int32_t k = 0; k <= got.UBound(); ++k) g << got.At(k);
            Check(g == colors, "a scheme's colours differ:", name);
        }
    } else {
        Check(!QFile::exists(path), "a file that is no scheme file was left in place");
        Check(left.size() == 1 && left[0].startsWith(QStringLiteral("schemes.json.damaged-")),
              "the damaged file was not set aside once:", left.join(u' '));
        QFile aside(dir.filePath(left[0]));
        Check(aside.open(QIODevice::ReadOnly) && aside.readAll() == bytes, "the file set aside lost its bytes");
    }
    return 0;
}
