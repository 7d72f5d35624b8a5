// Map points: Add Mapping and Del Mapping. Each data source index s owns the
// symbols 8s..8s+7 of the tracking layer and the events whose tag starts with
// "s,". The tracking layer is reached by dispatch id only (companions/tracking.h).
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <QComboBox>

#include "companions/tracking.h"
#include "platform/automation/convert.h"
#include "platform/automation/registry.h"
#include "platform/automation/skip.h"
#include "platform/dao/dao.h"
#include "window/frmMapping.h"

namespace zz::window {

using automation::AutomationError;
using automation::SkipOnError;
using automation::Variant;
using companions::TrackingEvent;
using companions::TrackingLayer;
namespace dispid = companions::dispid;

namespace {

constexpr std::int32_t kSymbolsPerSource = 8;
constexpr std::int16_t kSymbolCount = 40;

// The parts of a tag of this window's form (see ParsePointTag), read in
// place: exactly three comma-separated parts, the first two decimal digits
// only, fitting a 16-bit and a 32-bit integer.
struct TagParts {
    std::int16_t source;
    std::int32_t record;
    QStringView field;
};

// The value of a text of decimal digits only (its numeric prefix value),
// held at INT64_MAX once past 32 bits; nullopt for any other text.
std::optional<std::int64_t> WholeNumber(QStringView t) {
    if (t.isEmpty()) return std::nullopt;
    std::int64_t v = 0;
    for (QChar c : t) {
        if (c < u'0' || c > u'9') return std::nullopt;
        if (v <= INT32_MAX) v = v * 10 + (c.unicode() - u'0');
    }
    return v;
}

std::optional<TagParts> SplitTag(QStringView tag) {
    const qsizetype a = tag.indexOf(u',');
    const qsizetype b = a < 0 ? -1 : tag.indexOf(u',', a + 1);
    if (b < 0 || tag.indexOf(u',', b + 1) >= 0) return std::nullopt;
    const auto source = WholeNumber(tag.first(a));
    const auto record = WholeNumber(tag.sliced(a + 1, b - a - 1));
    if (!source || !record || *source > INT16_MAX || *record > INT32_MAX) return std::nullopt;
    return TagParts{static_cast<std::int16_t>(*source), static_cast<std::int32_t>(*record), tag.sliced(b + 1)};
}

// The data source index of event j when it is a point that this window
// added, else nullopt. A layer that keeps the tag as its parts gives them
// without its text: a tag of that form reads as this window's exactly when
// its source is not negative and its record fits 32 bits.
std::optional<int> PointSource(const TrackingLayer& layer, std::int32_t j) {
    std::int32_t source = -1;
    std::int64_t record = 0;
    if (layer.EventTagParts(j, source, record) == companions::TagForm::Parts)
        return source >= 0 && record <= INT32_MAX ? std::optional<int>(source) : std::nullopt;
    const std::optional<TagParts> tag = SplitTag(layer.EventAt(j).Tag());
    return tag ? std::optional<int>(tag->source) : std::nullopt;
}

// True when event j of the layer is a point that this window added for source s.
bool IsPointOfSource(const TrackingLayer& layer, std::int32_t j, int s) {
    const std::optional<int> source = PointSource(layer, j);
    return source && *source == s;
}

// The classes of a class-break table, their bounds read once: the first row
// with lower < value <= upper holds the value. No table with two bounds a row
// holds nothing.
class LegendClasses {
public:
    explicit LegendClasses(const TextArray& ranges) {
        if (ranges.Dims() != 2 || ranges.UBound(2) < 1) return;
        const std::int32_t rows = ranges.UBound(1);
        m_bounds.reserve(static_cast<std::size_t>(rows + 1));
        for (std::int32_t i = 0; i <= rows; ++i)
            m_bounds.push_back({automation::NumericPrefixValue(ranges.At(i, 0)),
                                automation::NumericPrefixValue(ranges.At(i, 1))});
    }
    std::int32_t Find(double value) const {
        for (std::size_t i = 0; i < m_bounds.size(); ++i)
            if (m_bounds[i].first < value && value <= m_bounds[i].second) return static_cast<std::int32_t>(i);
        return -1;
    }

private:
    std::vector<std::pair<double, double>> m_bounds;
};

// Digits of a non-negative or negative integer into `out` from `at`; returns the end.
qsizetype PutNumber(QChar* out, qsizetype at, std::int64_t v) {
    char16_t digits[20];
    int n = 0;
    const bool negative = v < 0;
    std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    do {
        digits[n++] = static_cast<char16_t>(u'0' + u % 10);
        u /= 10;
    } while (u);
    if (negative) out[at++] = u'-';
    while (n) out[at++] = digits[--n];
    return at;
}

qsizetype DigitCount(std::int64_t v) {
    qsizetype n = v < 0 ? 2 : 1;
    for (std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v); u >= 10; u /= 10)
        ++n;
    return n;
}

// The tags of one source's points, record after record: what MakePointTag
// gives, written from the tag before by counting its record number up in
// place, so that a tag costs one copy of its text into the text the event
// keeps. A record further on than a few, or one before, rebuilds it.
class PointTagWriter {
public:
    PointTagWriter(std::int16_t source, const QString& field) : m_source(source), m_field(field) {}
    QString operator()(std::int32_t record) {
        const std::int64_t step = static_cast<std::int64_t>(record) - m_record;
        bool counted = !m_text.empty() && m_record >= 0 && step > 0 && step <= kMostSteps;
        for (std::int64_t i = 0; counted && i < step; ++i) counted = CountUp();
        if (!counted) Rebuild(record);
        m_record = record;
        return QString(reinterpret_cast<const QChar*>(m_text.data()), static_cast<qsizetype>(m_text.size()));
    }

private:
    static constexpr std::int64_t kMostSteps = 8;
    // Adds one to the record number in place; false when every digit was a 9
    // (the number needs one more digit: rebuilt then).
    bool CountUp() {
        for (std::size_t i = m_digitsEnd; i-- > m_digitsBegin;) {
            if (m_text[i] != u'9') {
                ++m_text[i];
                return true;
            }
            m_text[i] = u'0';
        }
        return false;
    }
    void Rebuild(std::int32_t record) {
        const QString tag = frmMapping::MakePointTag(m_source, record, m_field);
        m_text.assign(reinterpret_cast<const char16_t*>(tag.utf16()), static_cast<std::size_t>(tag.size()));
        m_digitsBegin = static_cast<std::size_t>(DigitCount(m_source)) + 1;
        m_digitsEnd = m_digitsBegin + static_cast<std::size_t>(DigitCount(record));
    }

    std::int16_t m_source;
    QString m_field;
    std::u16string m_text; // the last tag
    std::int64_t m_record = 0;
    std::size_t m_digitsBegin = 0, m_digitsEnd = 0; // its record number, non-negative
};

// A legend that points can be classed with: a colour list and a class-break
// table whose rows have both bounds.
bool HasLegend(const TextArray& colors, const TextArray& ranges) {
    return colors.Dims() == 1 && ranges.Dims() == 2 && ranges.UBound(2) >= 1;
}

// A coordinate of the current record; a Null one stops the placement.
double Coordinate(const dao::Recordset& rs, std::int16_t field, const char* name) {
    double v = 0;
    if (!rs.Number(field, v))
        automation::Raise(automation::err::TypeMismatch,
                          QStringLiteral("its field %1 is empty").arg(QLatin1String(name)));
    return v;
}

// Position of the field `name` (without regard to case) in the recordset.
std::int16_t FieldPosition(const dao::Recordset& rs, const QString& name) {
    const Ref<dao::Fields> fields = rs.Fields();
    const std::int16_t n = fields->Count();
    for (std::int16_t i = 0; i < n; ++i)
        if (fields->Item(i)->Name().compare(name, Qt::CaseInsensitive) == 0) return i;
    automation::Raise(automation::err::ItemNotFound, QStringLiteral("the data source has no field %1").arg(name));
}

// The error's description as a sentence ending in a full stop.
QString Sentence(const AutomationError& e) {
    QString text = e.description().trimmed();
    if (!text.endsWith(u'.')) text += u'.';
    return text;
}

// Raises `e` again, its description prefixed with the record (0-based k) of n where it stopped.
[[noreturn]] void RaiseAtRecord(const AutomationError& e, std::int32_t k, std::int32_t n) {
    automation::Raise(e.number(), QStringLiteral("at record %1 of %2 : %3").arg(k + 1).arg(n).arg(Sentence(e)), e.source());
}

} // namespace

// Written into a text of its exact length: the one allocation is the text
// that the event keeps.
QString frmMapping::MakePointTag(std::int16_t nSource, std::int32_t lRecord, const QString& strField) {
    QString tag(DigitCount(nSource) + 1 + DigitCount(lRecord) + 1 + strField.size(), Qt::Uninitialized);
    QChar* out = tag.data();
    qsizetype at = PutNumber(out, 0, nSource);
    out[at++] = u',';
    at = PutNumber(out, at, lRecord);
    out[at++] = u',';
    std::copy(strField.cbegin(), strField.cend(), out + at);
    return tag;
}

std::optional<PointTag> frmMapping::ParsePointTag(const QString& strTag) {
    const std::optional<TagParts> parts = SplitTag(strTag);
    if (!parts) return std::nullopt;
    return PointTag{parts->source, parts->record, parts->field.toString()};
}

// Add Mapping: symbols first, then the points. Every outcome that places no
// point, or fewer than asked for, is told to the user once.
void frmMapping::cmdAddMapping_Click() {
    Ref self{this};
    SkipOnError skip("cmdAddMapping_Click");
    if (!PrepareSymbols()) {
        skip([&] { Notice(QStringLiteral(" Please input data source first !")); });
        return;
    }
    if (!HasLegend(m_arrColors, m_arrRanges)) {
        skip([&] {
            Notice(QStringLiteral(" No points were added : the legend of this data source (its classes "
                   "and colours) could not be read. Reset the legend and try again."), forms::mb::Critical);
        });
        return;
    }
    try {
        AddMapPoints();
    } catch (const AutomationError& e) {
        // AddMapPoints stops at the failing record and names it in the description.
        skip([&] {
            Notice(QStringLiteral(" Add Mapping stopped %1 The points added before it stay on the map.")
                   .arg(e.description()), forms::mb::Critical);
        });
    }
}

// Sets up the symbols of the selected source's block from its legend: the
// scheme store's saved legend, or the open legend window's current one.
// False only when no data source is selected.
bool frmMapping::PrepareSymbols() {
    Ref self{this};
    SkipOnError skip("PrepareSymbols");
    int s = -1;
    skip([&] { s = Ctl(cboDataSource).currentIndex(); });
    if (s == -1) return false;
    const TrackingLayer layer(m_objTrackingLayer);
    skip([&] { layer.SetSymbolCount(kSymbolCount); });

    const QString scheme = SchemeName(s);
    if (skip.If([&] { return !Need(m_objSchemeStore).SchemeExists(scheme); }))
        skip([&] { ResetLegend(static_cast<std::int16_t>(s), 7); });

    // Cleared first so that a legend that cannot be read leaves no array,
    // rather than the classes of the source mapped before.
    m_arrRanges = TextArray();
    m_arrColors = TextArray();
    if (skip.If([&] { return !LegendShown(s); })) {
        skip([&] { Need(m_objSchemeStore).GetSchemeRanges(scheme, m_arrRanges); });
        skip([&] { Need(m_objSchemeStore).GetSchemeColors(scheme, m_arrColors); });
    } else {
        skip([&] { Need(LegendSlot(s)).GetRanges(m_arrRanges); });
        skip([&] { Need(LegendSlot(s)).GetColors(m_arrColors); });
    }

    std::int32_t last = -1;
    skip([&] { last = m_arrColors.UBound(); });
    for (std::int32_t i = 0; i <= last; ++i) {
        Ref<automation::Object> symbol;
        skip([&] { symbol = layer.SymbolAt(s * kSymbolsPerSource + i); });
        skip([&] { automation::PutProperty(symbol, dispid::symbol::Kind, std::int32_t{0}); });
        skip([&] { automation::PutProperty(symbol, dispid::symbol::Color, m_arrColors.At(i)); });
        skip([&] { automation::PutProperty(symbol, dispid::symbol::Style, std::int32_t{1}); });
        skip([&] { automation::PutProperty(symbol, dispid::symbol::Size, std::int16_t{3}); });
        skip([&] {
            const std::int32_t color = automation::GetProperty(symbol, dispid::symbol::Color).ToI4();
            automation::PutProperty(symbol, dispid::symbol::SecondColor, color);
        });
    }
    return true;
}

// Replaces the selected source's points by one point per record whose value
// falls in a class. Traps nothing: the first failure ends the placement and
// propagates, its description prefixed with where it stopped ("at record k of
// n" or "before the first record"); the events added before it stay.
bool frmMapping::AddMapPoints() {
    Ref self{this};
    const int s = Ctl(cboDataSource).currentIndex();
    if (s == -1) return false;
    const TrackingLayer layer(m_objTrackingLayer);
    Ref<dao::Recordset> rs;
    std::int32_t n = 0;
    QString field;
    try {
        for (std::int32_t j = layer.EventCount() - 1; j >= 0; --j)
            if (IsPointOfSource(layer, j, s)) layer.RemoveEvent(j);
        if (static_cast<std::size_t>(s) >= m_rsDataSources.size())
            automation::Raise(automation::err::SubscriptOutOfRange, QStringLiteral("the data source is not open"));
        rs = m_rsDataSources[s];
        // An empty recordset has no first record to move to: nothing to place.
        if (!(Need(rs).BOF() && rs->EOF())) {
            rs->MoveFirst();
            n = rs->RecordCount();
            layer.ReserveEvents(n);
        }
        field = Ctl(cboDataField).currentText();
    } catch (const AutomationError& e) {
        automation::Raise(e.number(), QStringLiteral("before the first record : ") + Sentence(e), e.source());
    }
    dao::Recordset& records = *rs;
    bool outOfRange = false;
    const LegendClasses classes(m_arrRanges);
    const auto source = static_cast<std::int16_t>(s);

    PointTagWriter tagOf(source, field);
    std::optional<companions::TrackingPoint> point;
    std::int16_t wanted[3] = {0, 0, 0}; // dX, dY, the value
    // One event by the layer's AddTaggedEvent, with its tag's text.
    const auto addOne = [&](double x, double y, std::int32_t symbol, std::int32_t k) {
        point->SetX(x);
        point->SetY(y);
        layer.AddTaggedEvent(point->object(), symbol, tagOf(k));
    };
    // The events of the records read so far, added in record order by the
    // layer's AddPointEvents where it offers it, and one by one otherwise and
    // for each event it does not take (that one's error is then AddTaggedEvent's).
    std::vector<companions::TaggedPoint> batch;
    bool batchOffered = true;
    const auto flush = [&] {
        std::size_t from = 0;
        while (from < batch.size()) {
            try {
                std::int32_t added = batchOffered ? layer.AddPointEvents(source, field, std::span(batch).subspan(from)) : -1;
                if (added < 0) {
                    batchOffered = false;
                    added = 0;
                }
                from += static_cast<std::size_t>(added);
                if (from < batch.size()) {
                    const companions::TaggedPoint& q = batch[from];
                    addOne(q.x, q.y, q.symbol, q.record);
                    ++from;
                }
            } catch (const AutomationError& e) {
                RaiseAtRecord(e, batch[from].record, n);
            }
        }
        batch.clear();
    };

    // Records whose three fields hold stored doubles, the common case, are
    // read a run at a time; any other record (a Null, a text, a record
    // deleted meanwhile) by its fields one by one, each with its own error,
    // in the order dX, dY, the value.
    constexpr std::int32_t kRun = 4096;
    std::vector<double> read(3 * kRun);
    batch.reserve(kRun);
    for (std::int32_t k = 0; k < n;) {
        const std::int32_t ask = std::min(kRun, n - k);
        std::int32_t got = 0;
        try {
            if (!point) {
                // Looked up once, at the first record, which therefore finds a missing field.
                if (field.isEmpty())
                    automation::Raise(automation::err::ItemNotFound, QStringLiteral("no data field is selected"));
                wanted[0] = FieldPosition(records, QStringLiteral("dX"));
                wanted[1] = FieldPosition(records, QStringLiteral("dY"));
                wanted[2] = FieldPosition(records, field);
                point.emplace(automation::ClassRegistry::Instance().Create(companions::kPointProgId));
            }
            got = static_cast<std::int32_t>(
                records.ReadStoredDoubles(wanted, std::span(read).first(3 * static_cast<std::size_t>(ask))));
        } catch (const AutomationError& e) {
            RaiseAtRecord(e, k, n);
        }
        for (std::int32_t i = 0; i < got; ++i) {
            const double* r = read.data() + 3 * static_cast<std::size_t>(i);
            const std::int32_t c = classes.Find(r[2]);
            if (c == -1) outOfRange = true;
            else batch.push_back({r[0], r[1], s * kSymbolsPerSource + c, k + i});
        }
        flush();
        k += got;
        if (got == ask) continue;
        try {
            const double x = Coordinate(records, wanted[0], "dX");
            const double y = Coordinate(records, wanted[1], "dY");
            double value = 0;
            if (records.Number(wanted[2], value)) {
                const std::int32_t c = classes.Find(value);
                if (c == -1) outOfRange = true;
                else addOne(x, y, s * kSymbolsPerSource + c, k);
            }
            records.MoveNext();
        } catch (const AutomationError& e) {
            RaiseAtRecord(e, k, n);
        }
        ++k;
    }
    rs.reset();
    if (outOfRange)
        Notice(
            QStringLiteral(" Pay attention : Some values are out of legends' range( you can reset legend) !"));
    return true;
}

// The first row i of m_arrRanges with lower < value <= upper, or -1. Bounds
// read as numeric prefix values; no table with two bounds a row holds nothing.
std::int32_t frmMapping::FindLegendClass(double value) const { return LegendClasses(m_arrRanges).Find(value); }

// A data source leaving the list (Delete, or the replacement of Add) takes
// its points off the map, and those of every data source after it: their
// place in the list moves down by one, so their tags and symbol blocks would
// name another data source (its name in the legend and credit line, its
// records at identify). Add Mapping puts them back.
void frmMapping::RemovePointsFrom(std::int16_t nIndex) {
    Ref self{this};
    SkipOnError skip("RemovePointsFrom");
    const TrackingLayer layer(m_objTrackingLayer);
    std::int32_t count = 0;
    skip([&] { count = layer.EventCount(); });
    for (std::int32_t j = count - 1; j >= 0; --j)
        skip([&] {
            if (const std::optional<int> s = PointSource(layer, j); s && *s >= nIndex) layer.RemoveEvent(j);
        });
}

// Del Mapping: removes the selected source's points, last event first, and
// leaves every other event (other sources', foreign or untagged) alone.
void frmMapping::cmdDelMapping_Click() {
    Ref self{this};
    SkipOnError skip("cmdDelMapping_Click");
    int s = -1;
    skip([&] { s = Ctl(cboDataSource).currentIndex(); });
    if (s == -1) return;
    const TrackingLayer layer(m_objTrackingLayer);
    std::int32_t count = 0;
    skip([&] { count = layer.EventCount(); });
    for (std::int32_t j = count - 1; j >= 0; --j)
        skip([&] { if (IsPointOfSource(layer, j, s)) layer.RemoveEvent(j); });
}

} // namespace zz::window
