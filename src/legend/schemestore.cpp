#include "legend/schemestore.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

#include "legend/classes/ramps.h"
#include "legend/legendwindow.h"

Q_LOGGING_CATEGORY(lcLegend, "zz.legend")

namespace zz::legend {

using automation::Raise;
using automation::Ref;
using automation::TextArray;
namespace err = automation::err;

namespace {

const QString kFormat = QStringLiteral("DiZiduziRezuvi schemes");
constexpr int kVersion = 1;
constexpr int kLockWaitMs = 10000;

// How the legend was built, when the saving window applied a method.
// Optional: schemes saved before it was kept, or by Reset alone, have none; an
// unknown method (a later version's) is read as none rather than refused.
std::optional<Classing> ClassingOf(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    const std::optional<Method> m = MethodOfKey(o.value(QStringLiteral("method")).toString());
    if (!m) return std::nullopt;
    Classing c;
    c.method = *m;
    c.precision = std::clamp(o.value(QStringLiteral("precision")).toInt(0), 0, kMaxPrecision);
    c.ramp = FindRamp(o.value(QStringLiteral("ramp")).toString()) ? o.value(QStringLiteral("ramp")).toString() : QString();
    c.reversed = o.value(QStringLiteral("reversed")).toBool(false);
    return c;
}

QJsonObject ClassingJson(const Classing& c) {
    return {{QStringLiteral("method"), MethodKey(c.method)},
            {QStringLiteral("precision"), c.precision},
            {QStringLiteral("ramp"), c.ramp},
            {QStringLiteral("reversed"), c.reversed}};
}

// The file's schemes, or nullopt when the bytes are not a scheme file of ours.
std::optional<SchemeStore::Schemes> Parse(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject root = doc.object();
    if (root.value(QStringLiteral("format")).toString() != kFormat ||
        root.value(QStringLiteral("version")).toInt(-1) != kVersion || !root.value(QStringLiteral("schemes")).isObject())
        return std::nullopt;
    SchemeStore::Schemes out;
    const QJsonObject schemes = root.value(QStringLiteral("schemes")).toObject();
    for (auto it = schemes.begin(); it != schemes.end(); ++it) {
        if (!it.value().isObject()) return std::nullopt;
        const QJsonObject s = it.value().toObject();
        const QJsonValue colors = s.value(QStringLiteral("colors")), ranges = s.value(QStringLiteral("ranges"));
        if (!colors.isArray() || !ranges.isArray() || colors.toArray().size() != ranges.toArray().size())
            return std::nullopt;
        SchemeStore::Scheme scheme;
        for (const QJsonValue c : colors.toArray()) {
            if (!c.isString()) return std::nullopt;
            scheme.colors << c.toString();
        }
        for (const QJsonValue r : ranges.toArray()) {
            const QJsonArray pair = r.toArray();
            if (!r.isArray() || pair.size() != 2 || !pair[0].isString() || !pair[1].isString()) return std::nullopt;
            scheme.ranges.emplace_back(pair[0].toString(), pair[1].toString());
        }
        // What the legend classes, when the saving window knew it. Optional:
        // schemes saved before it was kept have none.
        const QJsonObject source = s.value(QStringLiteral("source")).toObject();
        scheme.database = source.value(QStringLiteral("database")).toString();
        scheme.table = source.value(QStringLiteral("table")).toString();
        scheme.field = source.value(QStringLiteral("field")).toString();
        scheme.classing = ClassingOf(s.value(QStringLiteral("classing")));
        out.emplace(it.key(), std::move(scheme));
    }
    return out;
}

QByteArray Serialize(const SchemeStore::Schemes& schemes) {
    QJsonObject all;
    for (const auto& [name, scheme] : schemes) {
        QJsonArray ranges;
        for (const auto& [lower, upper] : scheme.ranges) ranges.append(QJsonArray{lower, upper});
        QJsonObject entry{{QStringLiteral("colors"), QJsonArray::fromStringList(scheme.colors)},
                          {QStringLiteral("ranges"), ranges}};
        if (!scheme.table.isEmpty())
            entry.insert(QStringLiteral("source"), QJsonObject{{QStringLiteral("database"), scheme.database},
                                                               {QStringLiteral("table"), scheme.table},
                                                               {QStringLiteral("field"), scheme.field}});
        if (scheme.classing) entry.insert(QStringLiteral("classing"), ClassingJson(*scheme.classing));
        all.insert(name, entry);
    }
    const QJsonObject root{{QStringLiteral("format"), kFormat},
                           {QStringLiteral("version"), kVersion},
                           {QStringLiteral("schemes"), all}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// The store file's lock, held for the life of the object.
class FileLock {
public:
    explicit FileLock(const QString& path) : m_lock(path + QStringLiteral(".lock")) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!m_lock.tryLock(kLockWaitMs))
            Raise(err::PermissionDenied,
                  QStringLiteral("The legend schemes file %1 is locked by another program").arg(path));
    }

private:
    QLockFile m_lock;
};

TextArray ColorsOf(const SchemeStore::Scheme& s) {
    TextArray out = TextArray::Dim1(static_cast<std::int32_t>(s.colors.size()) - 1);
    for (std::int32_t r = 0; r < static_cast<std::int32_t>(s.colors.size()); ++r) out.At(r) = s.colors[r];
    return out;
}

TextArray RangesOf(const SchemeStore::Scheme& s) {
    TextArray out = TextArray::Dim2(static_cast<std::int32_t>(s.ranges.size()) - 1, 1);
    for (std::int32_t r = 0; r < static_cast<std::int32_t>(s.ranges.size()); ++r) {
        out.At(r, 0) = s.ranges[static_cast<std::size_t>(r)].first;
        out.At(r, 1) = s.ranges[static_cast<std::size_t>(r)].second;
    }
    return out;
}

} // namespace

SchemeStore::SchemeStore() : m_path(DefaultFilePath()) {}

SchemeStore::SchemeStore(QString filePath) : m_path(std::move(filePath)) {}

QString SchemeStore::DefaultFilePath() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) return {};
    return data + QStringLiteral("/DiZiduziRezuvi/schemes.json");
}

std::function<void()>& SchemeStore::BeforeCommit() {
    static std::function<void()> hook;
    return hook;
}

// Renames a damaged file to <file>.damaged-<time>[-k], a name not in use.
bool SchemeStore::SetAside() const {
    const QString stem = m_path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString aside = stem;
    for (int k = 1; QFileInfo::exists(aside); ++k) aside = stem + QStringLiteral("-%1").arg(k);
    if (!QFile::rename(m_path, aside)) { // rename never replaces an existing file
        qCWarning(lcLegend, "The legend schemes file %s is damaged and could not be set aside",
                  qUtf8Printable(m_path));
        return false;
    }
    qCWarning(lcLegend, "The legend schemes file %s is damaged: set aside as %s; starting with no schemes",
              qUtf8Printable(m_path), qUtf8Printable(aside));
    return true;
}

// The schemes in the file now. A damaged file is set aside under the lock,
// after reading it again, so that a good file written meanwhile stays.
SchemeStore::Schemes SchemeStore::Read(bool locked) const {
    if (m_path.isEmpty())
        Raise(err::PathNotFound, QStringLiteral("There is no per-user data folder for the legend schemes"));
    QFile f(m_path);
    if (!f.exists()) return {};
    if (!f.open(QIODevice::ReadOnly))
        Raise(err::PermissionDenied,
              QStringLiteral("The legend schemes file %1 cannot be read: %2").arg(m_path, f.errorString()));
    if (auto schemes = Parse(f.readAll())) return *schemes;
    f.close();
    if (!locked) {
        FileLock lock(m_path);
        return Read(true);
    }
    if (!SetAside())
        Raise(err::PermissionDenied,
              QStringLiteral("The legend schemes file %1 is damaged and cannot be set aside").arg(m_path));
    return {};
}

void SchemeStore::Write(const Schemes& schemes) const {
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly))
        Raise(err::PermissionDenied,
              QStringLiteral("The legend schemes file %1 cannot be written: %2").arg(m_path, f.errorString()));
    f.write(Serialize(schemes));
    if (const auto& hook = BeforeCommit()) hook();
    if (!f.commit())
        Raise(err::PermissionDenied,
              QStringLiteral("The legend schemes file %1 cannot be written: %2").arg(m_path, f.errorString()));
}

SchemeStore::Scheme SchemeStore::Find(const QString& strName) const {
    const Schemes schemes = Read(false);
    const auto it = schemes.find(strName);
    if (it == schemes.end())
        Raise(err::ItemNotFound, QStringLiteral("There is no legend scheme named \"%1\"").arg(strName));
    return it->second;
}

automation::VBool SchemeStore::SchemeExists(const QString& strName) {
    return automation::ToVBool(Read(false).count(strName) > 0);
}

std::int16_t SchemeStore::SaveScheme(const Ref<companions::ILegendWindow>& legend, const QString& strName,
                                     automation::VBool bReplace, automation::VBool) {
    if (!legend) Raise(err::ObjectNotSet, QStringLiteral("Object variable not set"));
    if (strName.isEmpty()) Raise(err::InvalidProcedureCall, QStringLiteral("A legend scheme needs a name"));
    TextArray colors, ranges;
    legend->GetColors(colors);
    legend->GetRanges(ranges);
    if (colors.Dims() != 1 || ranges.Dims() != 2 || ranges.UBound(2) < 1 || colors.UBound(1) != ranges.UBound(1))
        Raise(err::TypeMismatch, QStringLiteral("The legend gives no colour and no bounds for some of its classes"));
    Scheme scheme;
    for (std::int32_t r = 0; r <= colors.UBound(1); ++r) {
        scheme.colors << colors.At(r);
        scheme.ranges.emplace_back(ranges.At(r, 0), ranges.At(r, 1));
    }
    legend->GetLegendSource(scheme.database, scheme.table, scheme.field);
    if (const auto* ours = dynamic_cast<const LegendWindow*>(legend.get())) scheme.classing = ours->GetClassing();

    {
        FileLock lock(m_path);
        Schemes schemes = Read(true);
        if (!bReplace && schemes.count(strName))
            Raise(err::FileAlreadyExists, QStringLiteral("A legend scheme named \"%1\" exists already").arg(strName));
        schemes[strName] = std::move(scheme);
        Write(schemes);
    }
    legend->SetSchemeName(strName);
    return 0;
}

std::int16_t SchemeStore::GetSchemeColors(const QString& strName, TextArray& colors) {
    colors = ColorsOf(Find(strName));
    return 0;
}

std::int16_t SchemeStore::GetSchemeRanges(const QString& strName, TextArray& ranges) {
    ranges = RangesOf(Find(strName));
    return 0;
}

// The window takes over the stored legend: its classes, bounds, colours and name.
std::int16_t SchemeStore::LoadScheme(const QString& strName, const Ref<companions::ILegendWindow>& legend,
                                     automation::VBool, automation::VBool) {
    if (!legend) Raise(err::ObjectNotSet, QStringLiteral("Object variable not set"));
    const Scheme s = Find(strName); // one read: colours and bounds of the same save
    const auto n = static_cast<std::int16_t>(s.ranges.size());
    legend->SetLevels(n, n, 0, -1, 0);
    legend->SetRanges(RangesOf(s));
    legend->SetColors(ColorsOf(s));
    legend->SetLegendSource(s.database, s.table, s.field);
    if (auto* ours = dynamic_cast<LegendWindow*>(legend.get())) ours->SetClassing(s.classing);
    legend->SetSchemeName(strName);
    return 0;
}

} // namespace zz::legend
