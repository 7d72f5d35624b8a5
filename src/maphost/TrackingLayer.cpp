#include "maphost/TrackingLayer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <QtGlobal>
#include <new>
#include <typeinfo>
#include <utility>

namespace zz::maphost {

namespace ids = companions::dispid;
using automation::err::InvalidProcedureCall;
using automation::err::SubscriptOutOfRange;
using automation::err::TypeMismatch;
using automation::Raise;
using automation::RequireArgs;

namespace {

struct NamedId {
    const char* name;
    DispId id;
};

DispId LookUp(std::initializer_list<NamedId> names, const QString& name, const char* className) {
    for (const NamedId& n : names)
        if (name.compare(QLatin1String(n.name), Qt::CaseInsensitive) == 0) return n.id;
    Raise(automation::err::MemberNotSupported,
          QStringLiteral("Object doesn't support this property or method: %1").arg(name), QLatin1String(className));
}

// Late-bound callers read a property either as a property get or as a method call.
bool IsGet(InvokeKind k) { return k == InvokeKind::PropertyGet || k == InvokeKind::Method; }
bool IsPut(InvokeKind k) { return k == InvokeKind::PropertyPut; }

[[noreturn]] void Unsupported(DispId id, const char* className) {
    automation::RaiseMemberNotSupported(id, QLatin1String(className));
}

std::int32_t CheckedRange(std::int32_t v, std::int32_t lo, std::int32_t hi, const char* what) {
    if (v < lo || v > hi)
        Raise(InvalidProcedureCall, QStringLiteral("Invalid %1: %2 (allowed %3 to %4)")
                                        .arg(QLatin1String(what)).arg(v).arg(lo).arg(hi));
    return v;
}

} // namespace

// ---- Point ----

Variant Point::Invoke(DispId id, InvokeKind kind, std::span<Variant> args) {
    switch (id) {
    case ids::point::PointX:
    case ids::point::PointY: {
        double& v = id == ids::point::PointX ? m_x : m_y;
        if (IsGet(kind)) {
            RequireArgs(args, 0, "PointX/PointY");
            return v;
        }
        if (IsPut(kind)) {
            RequireArgs(args, 1, "PointX/PointY");
            v = args[0].ToR8();
            return {};
        }
        break;
    }
    case dispid::ShapeType:
        if (IsGet(kind)) {
            RequireArgs(args, 0, "shapeType");
            return std::int32_t{companions::kShapeTypePoint};
        }
        break;
    default: break;
    }
    Unsupported(id, "Point");
}

DispId Point::IdOfName(const QString& name) const {
    return LookUp({{"PointX", ids::point::PointX}, {"PointY", ids::point::PointY}, {"shapeType", dispid::ShapeType}},
                  name, "Point");
}

// ---- Symbol ----

void Symbol::SetStyle(const SymbolStyle& s) {
    if (s == m_style) return;
    m_style = s;
    if (m_layer) m_layer->NoteChange();
}

Variant Symbol::Invoke(DispId id, InvokeKind kind, std::span<Variant> args) {
    const bool get = IsGet(kind), put = IsPut(kind);
    if (!get && !put) Unsupported(id, "Symbol");
    RequireArgs(args, put ? 1 : 0, "symbol setting");
    SymbolStyle s = m_style;
    switch (id) {
    case ids::symbol::Kind:
        if (get) return s.kind;
        s.kind = CheckedRange(args[0].ToI4(), marker::KindMarker, marker::KindMarker, "symbol kind");
        break;
    case ids::symbol::Color:
    case ids::symbol::SecondColor: {
        std::int32_t& c = id == ids::symbol::Color ? s.color : s.secondColor;
        if (get) return c;
        // A colour arrives as text holding the number, or as the number itself.
        c = CheckedRange(args[0].ToI4(), 0, 0xFFFFFF, "colour number");
        break;
    }
    case ids::symbol::Style:
        if (get) return s.style;
        s.style = CheckedRange(args[0].ToI4(), marker::CircleOutline, marker::Cross, "marker style");
        break;
    case ids::symbol::Size:
        if (get) return s.size;
        s.size = static_cast<std::int16_t>(CheckedRange(args[0].ToI2(), 0, marker::MaxSize, "marker size"));
        break;
    default: Unsupported(id, "Symbol");
    }
    SetStyle(s);
    return {};
}

DispId Symbol::IdOfName(const QString& name) const {
    return LookUp({{"SymbolColor", ids::symbol::Color},
                   {"SymbolSecondColor", ids::symbol::SecondColor},
                   {"SymbolSize", ids::symbol::Size},
                   {"SymbolStyle", ids::symbol::Style},
                   {"SymbolKind", ids::symbol::Kind}},
                  name, "Symbol");
}

// ---- EventStore ----

namespace {

// The value of a plain decimal: "0" or digits not starting with 0, at most
// `most`; none for anything else (empty, a sign, a leading zero, a blank).
std::optional<std::uint64_t> PlainDecimal(QStringView t, std::uint64_t most) {
    if (t.isEmpty() || t.size() > 10 || (t.size() > 1 && t[0] == u'0')) return std::nullopt;
    std::uint64_t v = 0;
    for (const QChar c : t) {
        if (c < u'0' || c > u'9') return std::nullopt;
        v = v * 10 + (c.unicode() - u'0');
    }
    if (v > most) return std::nullopt;
    return v;
}

// The parts of a tag of the tool's form, parsed so that formatting them
// gives the very text again; none for any other text.
struct Parsed {
    std::int16_t source;
    std::uint32_t record;
    QStringView field;
};
std::optional<Parsed> ParseToolTag(QStringView tag) {
    const qsizetype a = tag.indexOf(u',');
    if (a <= 0) return std::nullopt;
    const qsizetype b = tag.indexOf(u',', a + 1);
    if (b < 0 || tag.indexOf(u',', b + 1) >= 0) return std::nullopt;
    const bool negative = tag[0] == u'-';
    const auto source = PlainDecimal(tag.sliced(negative ? 1 : 0, a - (negative ? 1 : 0)), negative ? 32768 : 32767);
    if (!source || (negative && *source == 0)) return std::nullopt; // "-0" is no plain decimal
    const auto record = PlainDecimal(tag.sliced(a + 1, b - a - 1), UINT32_MAX);
    if (!record) return std::nullopt;
    const auto s = static_cast<std::int32_t>(*source);
    return Parsed{static_cast<std::int16_t>(negative ? -s : s), static_cast<std::uint32_t>(*record), tag.sliced(b + 1)};
}

} // namespace

QString EventStore::TagOfSlot(std::size_t slot) const {
    const std::uint16_t form = m_form[slot];
    if (form == kNoTag) return {};
    if (form == kTextTag) return m_texts[m_record[slot]];
    const Form& f = m_forms[form - kFirstForm];
    return QString::number(f.source) + u',' + QString::number(m_record[slot]) + u',' + f.field;
}

std::optional<ToolTagParts> EventStore::ToolTagOfSlot(std::size_t slot) const {
    const std::uint16_t form = m_form[slot];
    if (form < kFirstForm) return std::nullopt;
    const Form& f = m_forms[form - kFirstForm];
    return ToolTagParts{f.source, m_record[slot], &f.field};
}

void EventStore::Encode(const QString& tag, std::uint16_t& form, std::uint32_t& record) {
    if (tag.isEmpty()) {
        form = kNoTag, record = 0;
        return;
    }
    if (const auto p = ParseToolTag(tag)) {
        const std::uint16_t id = FormOf(p->source, p->field);
        if (id != kNoTag) { // else too many pairs: kept as text
            form = id, record = p->record;
            return;
        }
    }
    form = kTextTag;
    if (!m_freeTexts.empty()) {
        record = m_freeTexts.back();
        m_texts[record] = tag;
        m_freeTexts.pop_back();
    } else {
        if (m_texts.size() >= UINT32_MAX) Raise(automation::err::OutOfMemory, QStringLiteral("Too many tags"));
        record = static_cast<std::uint32_t>(m_texts.size());
        m_texts.push_back(tag);
    }
}

std::uint16_t EventStore::FormOf(std::int16_t source, QStringView field) {
    const auto same = [&](std::uint16_t id) {
        const Form& f = m_forms[id - kFirstForm];
        return f.source == source && f.field == field;
    };
    std::uint16_t id = m_lastForm;
    if (id < kFirstForm || !same(id)) {
        id = kNoTag;
        for (std::size_t i = 0; i < m_forms.size() && id == kNoTag; ++i)
            if (same(static_cast<std::uint16_t>(i + kFirstForm))) id = static_cast<std::uint16_t>(i + kFirstForm);
        if (id == kNoTag && m_forms.size() < UINT16_MAX - kFirstForm) {
            m_forms.push_back({source, field.toString()});
            id = static_cast<std::uint16_t>(m_forms.size() - 1 + kFirstForm);
        }
    }
    if (id != kNoTag) m_lastForm = id;
    return id;
}

std::optional<std::uint16_t> EventStore::ToolForm(std::int16_t source, const QString& field) {
    if (field.contains(u',')) return std::nullopt; // such a tag does not parse back into these parts
    const std::uint16_t id = FormOf(source, field);
    if (id == kNoTag) return std::nullopt;
    return id;
}

void EventStore::FreeText(std::size_t slot) {
    if (m_form[slot] != kTextTag) return;
    m_texts[m_record[slot]] = QString();
    m_freeTexts.push_back(m_record[slot]);
    m_form[slot] = kNoTag;
}

void EventStore::Append(double x, double y, std::int32_t symbol, const QString& tag) {
    std::uint16_t form = kNoTag;
    std::uint32_t record = 0;
    Encode(tag, form, record);
    AppendEncoded(x, y, symbol, form, record);
}

void EventStore::AppendEncoded(double x, double y, std::int32_t symbol, std::uint16_t form, std::uint32_t record) {
    Compact();
    Q_ASSERT(std::isfinite(x) && std::isfinite(y) && symbol >= 0 && symbol <= INT16_MAX);
    const std::uint64_t serial = m_nextSerial;
    const auto high = static_cast<std::uint32_t>(serial >> 32);
    const std::size_t n = m_x.size();
    const std::size_t runs = m_highs.size();
    try {
        if (m_highs.empty() || m_highs.back().high != high) m_highs.push_back({n, high});
        m_x.push_back(x);
        m_y.push_back(y);
        m_symbol.push_back(static_cast<std::int16_t>(symbol));
        m_serialLow.push_back(static_cast<std::uint32_t>(serial));
        m_form.push_back(form);
        m_record.push_back(record);
    } catch (const std::bad_alloc&) { // every vector back at its length: the event is not added
        m_x.resize(n), m_y.resize(n), m_symbol.resize(n), m_serialLow.resize(n), m_form.resize(n), m_record.resize(n);
        m_highs.resize(runs);
        if (form == kTextTag) m_texts[record] = QString(), m_freeTexts.push_back(record);
        throw;
    }
    ++m_nextSerial;
    Q_ASSERT(m_x.size() < 2 || SerialAt(m_x.size() - 2) < serial); // sorted by serial
}

void EventStore::SetTagAt(std::int32_t index, const QString& tag) {
    const std::size_t slot = Slot(index);
    if (m_form[slot] == kTextTag && !tag.isEmpty() && !ParseToolTag(tag)) {
        m_texts[m_record[slot]] = tag; // its own slot again
        return;
    }
    std::uint16_t form = kNoTag;
    std::uint32_t record = 0;
    Encode(tag, form, record);
    FreeText(slot);
    m_form[slot] = form;
    m_record[slot] = record;
}

void EventStore::DropMarked() const {
    std::size_t to = m_lowestMark;
    std::vector<HighRun> highs;
    std::size_t run = 0;
    for (std::size_t from = 0; from < m_x.size(); ++from) {
        while (run + 1 < m_highs.size() && m_highs[run + 1].first <= from) ++run;
        if (from < m_lowestMark) {
            if (highs.empty() || highs.back().high != m_highs[run].high) highs.push_back({from, m_highs[run].high});
            continue;
        }
        if (std::isnan(m_x[from])) continue;
        if (highs.empty() || highs.back().high != m_highs[run].high) highs.push_back({to, m_highs[run].high});
        m_x[to] = m_x[from], m_y[to] = m_y[from], m_symbol[to] = m_symbol[from];
        m_serialLow[to] = m_serialLow[from], m_form[to] = m_form[from], m_record[to] = m_record[from];
        ++to;
    }
    for (auto* v : {&m_x, &m_y}) v->resize(to);
    m_symbol.resize(to), m_serialLow.resize(to), m_form.resize(to), m_record.resize(to);
    m_highs = std::move(highs);
    m_removed = 0;
    Q_ASSERT(std::none_of(m_x.begin(), m_x.end(), [](double x) { return std::isnan(x); }));
}

void EventStore::Reserve(std::int32_t more) {
    if (more <= 0) return;
    Compact();
    const std::size_t n = m_x.size() + static_cast<std::size_t>(more);
    try {
        m_x.reserve(n), m_y.reserve(n), m_symbol.reserve(n);
        m_serialLow.reserve(n), m_form.reserve(n), m_record.reserve(n);
    } catch (const std::bad_alloc&) { // a hint: the vectors grow as they go
    }
}

void EventStore::Remove(std::int32_t index) {
    const std::size_t slot = Slot(index); // compacts first unless index lies below every mark
    FreeText(slot);
    m_x[slot] = std::numeric_limits<double>::quiet_NaN();
    m_lowestMark = slot;
    ++m_removed;
}

void EventStore::Clear() {
    for (auto* v : {&m_x, &m_y}) v->clear();
    m_symbol.clear(), m_serialLow.clear(), m_form.clear(), m_record.clear(), m_highs.clear();
    m_texts.clear(), m_freeTexts.clear();
    m_removed = 0;
}

std::uint64_t EventStore::SerialWithHighOf(std::size_t slot) const {
    auto run = std::upper_bound(m_highs.begin(), m_highs.end(), slot,
                                [](std::size_t s, const HighRun& r) { return s < r.first; });
    Q_ASSERT(run != m_highs.begin());
    return std::uint64_t{std::prev(run)->high} << 32 | m_serialLow[slot];
}

std::int32_t EventStore::FindSerial(std::uint64_t serial) const {
    if (serial == 0) return -1;
    Compact();
    const auto high = static_cast<std::uint32_t>(serial >> 32);
    const auto run = std::lower_bound(m_highs.begin(), m_highs.end(), high,
                                      [](const HighRun& r, std::uint32_t h) { return r.high < h; });
    if (run == m_highs.end() || run->high != high) return -1;
    const auto first = m_serialLow.begin() + static_cast<std::ptrdiff_t>(run->first);
    const auto last = std::next(run) == m_highs.end() ? m_serialLow.end()
                                                      : m_serialLow.begin() + static_cast<std::ptrdiff_t>(std::next(run)->first);
    const auto it = std::lower_bound(first, last, static_cast<std::uint32_t>(serial));
    if (it == last || *it != static_cast<std::uint32_t>(serial)) return -1;
    return static_cast<std::int32_t>(it - m_serialLow.begin());
}

std::int32_t EventStore::Nearest(double px, double py, const HiddenSymbols* hide) const {
    Compact();
    const std::size_t n = m_x.size();
    if (n == 0) return -1;
    const double* x = m_x.data();
    const double* y = m_y.data();
    const std::int16_t* symbol = m_symbol.data();
    // The first candidate: event 0, or with hidden symbols the first shown one.
    std::size_t first = 0;
    if (hide)
        while (first < n && hide->Hides(symbol[first])) ++first;
    if (first == n) return companions::kNoVisibleEvent;
    // The plain loop's choice: the first candidate, then each strictly nearer
    // one. A block's least distance is found first (no branch per event);
    // only a block that beats the best is walked again for its first such
    // event. Both walks compute the distance by the same expression, so they
    // agree; a hidden event's distance is +inf, which beats nothing.
    const auto plain = [&](std::size_t i) { return (x[i] - px) * (x[i] - px) + (y[i] - py) * (y[i] - py); };
    // Per symbol what is added to its events' distance: +inf when hidden,
    // else 0; the last entry (0) serves every symbol past those `hide` names.
    std::vector<double> added;
    if (hide) {
        added.assign(hide->hidden.size() + 1, 0.0);
        for (std::size_t s = 0; s < hide->hidden.size(); ++s)
            if (hide->hidden[s]) added[s] = INFINITY;
    }
    const std::size_t past = added.empty() ? 0 : added.size() - 1;
    const auto shown = [&](std::size_t i) {
        return plain(i) + added[std::min<std::size_t>(static_cast<std::uint16_t>(symbol[i]), past)];
    };
    const auto search = [&](auto distance) {
        std::size_t best = first;
        double bestDistance = distance(first);
        constexpr std::size_t kBlock = 256;
        for (std::size_t from = first + 1; from < n; from += kBlock) {
            const std::size_t to = std::min(n, from + kBlock);
            double least[4] = {bestDistance, bestDistance, bestDistance, bestDistance};
            std::size_t i = from;
            for (; i + 4 <= to; i += 4)
                for (std::size_t k = 0; k < 4; ++k) {
                    const double d = distance(i + k);
                    least[k] = d < least[k] ? d : least[k];
                }
            for (; i < to; ++i) least[0] = distance(i) < least[0] ? distance(i) : least[0];
            if (!(std::min(std::min(least[0], least[1]), std::min(least[2], least[3])) < bestDistance)) continue;
            for (i = from; i < to; ++i) {
                const double d = distance(i);
                if (bestDistance > d) best = i, bestDistance = d;
            }
        }
        return static_cast<std::int32_t>(best);
    };
    return hide ? search(shown) : search(plain);
}

Point* EventStore::NewShape(double x, double y) const {
    m_spareShape = Ref<Point>(new Point(x, y)); // a caller keeps the old spare, if any
    return m_spareShape.get();
}

QString EventRecord::Tag() const { return store->TagOfSlot(index); }
std::optional<ToolTagParts> EventRecord::ToolTag() const { return store->ToolTagOfSlot(index); }

// ---- EventObject ----

void EventObject::Gone() {
    Raise(InvalidProcedureCall, QStringLiteral("The event has been removed from the tracking layer"));
}

Variant EventObject::Invoke(DispId id, InvokeKind kind, std::span<Variant> args) {
    switch (id) {
    case ids::event::Tag:
        if (IsGet(kind)) {
            RequireArgs(args, 0, "Tag");
            return Tag();
        }
        if (IsPut(kind)) {
            RequireArgs(args, 1, "Tag");
            SetTag(args[0].ToText());
            return {};
        }
        break;
    case ids::event::EventX:
    case ids::event::EventY:
        if (IsGet(kind)) {
            RequireArgs(args, 0, "EventX/EventY");
            return id == ids::event::EventX ? EventX() : EventY();
        }
        break;
    case ids::event::EventShape:
        if (IsGet(kind)) {
            RequireArgs(args, 0, "EventShape");
            return EventShape();
        }
        break;
    default: break;
    }
    Unsupported(id, "Event");
}

DispId EventObject::IdOfName(const QString& name) const {
    return LookUp({{"Tag", ids::event::Tag},
                   {"EventX", ids::event::EventX},
                   {"EventY", ids::event::EventY},
                   {"EventShape", ids::event::EventShape}},
                  name, "Event");
}

// ---- TrackingLayer ----

TrackingLayer::TrackingLayer() : m_store(new EventStore) { SetSymbolCount(1); }

TrackingLayer::~TrackingLayer() {
    for (const Ref<Symbol>& s : m_symbols) s->m_layer = nullptr; // a caller may still hold a symbol
}

void TrackingLayer::NoteChange() {
    ++m_revision;
    if (m_changePending) return;
    m_changePending = true;
    Changed.Raise();
}

std::int32_t TrackingLayer::AddEvent(double x, double y, std::int32_t symbol, QString tag) {
    if (!std::isfinite(x) || !std::isfinite(y))
        Raise(InvalidProcedureCall, QStringLiteral("An event needs finite coordinates"));
    if (symbol < 0 || symbol >= SymbolCount())
        Raise(SubscriptOutOfRange, QStringLiteral("Symbol index %1 out of range 0 to %2").arg(symbol).arg(SymbolCount() - 1));
    if (m_store->Count() >= INT32_MAX)
        Raise(automation::err::OutOfMemory, QStringLiteral("The tracking layer is full"));
    m_store->Append(x, y, symbol, tag);
    NoteChange();
    return EventCount() - 1;
}

void TrackingLayer::RemoveEvent(std::int32_t index) {
    if (index < 0 || index >= EventCount()) BadEventIndex(index);
    m_store->Remove(index);
    NoteChange();
}

void TrackingLayer::ClearEvents() {
    if (m_store->Count() == 0) return;
    m_store->Clear();
    NoteChange();
}

EventObject* TrackingLayer::NewProxy(std::uint64_t serial, std::int32_t index) {
    m_spareEvent = Ref<EventObject>(new EventObject(m_store, serial, index)); // a caller keeps the old spare, if any
    return m_spareEvent.get();
}

void TrackingLayer::BadEventIndex(std::int32_t index) const {
    Raise(SubscriptOutOfRange, QStringLiteral("Event index %1 out of range 0 to %2").arg(index).arg(EventCount() - 1));
}

void TrackingLayer::SetSymbolCount(std::int16_t n) {
    if (n < 0) Raise(InvalidProcedureCall, QStringLiteral("Invalid symbol count: %1").arg(n));
    const auto count = static_cast<std::size_t>(n);
    if (count == m_symbols.size()) return;
    for (std::size_t i = count; i < m_symbols.size(); ++i) m_symbols[i]->m_layer = nullptr;
    if (count < m_symbols.size()) m_symbols.resize(count);
    while (m_symbols.size() < count) {
        Ref<Symbol> s(new Symbol);
        s->m_layer = this;
        m_symbols.push_back(std::move(s));
    }
    NoteChange();
}

Ref<Symbol> TrackingLayer::SymbolAt(std::int32_t index) const {
    if (index < 0 || index >= SymbolCount())
        Raise(SubscriptOutOfRange, QStringLiteral("Symbol index %1 out of range 0 to %2").arg(index).arg(SymbolCount() - 1));
    return m_symbols[static_cast<std::size_t>(index)];
}

const SymbolStyle& TrackingLayer::StyleOf(std::int32_t symbolIndex) const {
    static const SymbolStyle fallback;
    if (symbolIndex < 0 || symbolIndex >= SymbolCount()) return fallback;
    return m_symbols[static_cast<std::size_t>(symbolIndex)]->Style();
}

std::optional<QRectF> TrackingLayer::Extent() const {
    const std::span<const double> xs = Xs(), ys = Ys();
    if (xs.empty()) return std::nullopt;
    const auto [x0, x1] = std::minmax_element(xs.begin(), xs.end());
    const auto [y0, y1] = std::minmax_element(ys.begin(), ys.end());
    return QRectF(QPointF(*x0, *y0), QPointF(*x1, *y1));
}

std::optional<QRectF> TrackingLayer::ShownExtent() const {
    if (m_hidden.Empty()) return Extent();
    const std::span<const double> xs = Xs(), ys = Ys();
    const std::span<const std::int16_t> symbols = Symbols();
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        if (m_hidden.Hides(symbols[i])) continue;
        x0 = std::min(x0, xs[i]), x1 = std::max(x1, xs[i]), y0 = std::min(y0, ys[i]), y1 = std::max(y1, ys[i]);
    }
    if (!(x0 <= x1)) return std::nullopt;
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

std::int32_t TrackingLayer::CheckedEventIndex(const Variant& v) const {
    const std::int32_t i = v.ToI4();
    if (i < 0 || i >= EventCount()) BadEventIndex(i);
    return i;
}

void TrackingLayer::PositionOf(const Ref<Object>& shape, double& x, double& y) {
    if (!shape) Raise(automation::err::ObjectNotSet, QStringLiteral("Object variable not set"));
    const Object& object = *shape; // typeid of a plain reference: no call inside it
    if (typeid(object) == typeid(Point)) {
        const auto& p = static_cast<const Point&>(object);
        x = p.X(), y = p.Y();
    } else if (auto p = automation::RefCast<Point>(shape)) {
        x = p->X(), y = p->Y();
    } else {
        try {
            x = automation::GetProperty(shape, ids::point::PointX).ToR8();
            y = automation::GetProperty(shape, ids::point::PointY).ToR8();
        } catch (const automation::AutomationError& e) {
            if (e.number() != automation::err::MemberNotSupported) throw;
            Raise(TypeMismatch, QStringLiteral("AddEvent needs a point"));
        }
    }
}

Ref<companions::ITrackingEvent> TrackingLayer::AddEvent(const Ref<Object>& shape, std::int32_t symbol) {
    // The position is copied now: the caller moves the same point for the next event.
    double x = 0, y = 0;
    PositionOf(shape, x, y);
    const std::int32_t index = AddEvent(x, y, symbol);
    return Ref<companions::ITrackingEvent>(Proxy(m_store->SerialOf(index), index));
}

companions::TagForm TrackingLayer::EventTagParts(std::int32_t index, std::int32_t& source, std::int64_t& record) const {
    if (index < 0 || index >= EventCount()) BadEventIndex(index);
    const auto parts = m_store->ToolTagAt(index);
    if (!parts) return companions::TagForm::Text;
    source = parts->source;
    record = parts->record;
    return companions::TagForm::Parts;
}

// Takes the points as AddEvent(x, y, symbol, tag) would, and stops before
// the first that it would refuse (the caller's AddTaggedEvent of it raises
// that error), or when memory runs out (the events before stay, as one by
// one). Changed is raised once for the whole run.
std::int32_t TrackingLayer::AddPointEvents(std::int16_t source, const QString& field,
                                           std::span<const companions::TaggedPoint> points) {
    std::int32_t added = 0;
    if (points.empty()) return 0; // takes no form for a pair that no event has
    try {
        const std::optional<std::uint16_t> form = m_store->ToolForm(source, field);
        if (!form) return 0;
        const std::int32_t symbols = SymbolCount();
        for (const companions::TaggedPoint& p : points) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || p.symbol < 0 || p.symbol >= symbols || p.record < 0 ||
                m_store->Count() >= INT32_MAX)
                break;
            m_store->AppendTool(p.x, p.y, p.symbol, *form, static_cast<std::uint32_t>(p.record));
            ++added;
        }
    } catch (const std::bad_alloc&) {
    }
    if (added) NoteChange();
    return added;
}

void TrackingLayer::AddTaggedEvent(const Ref<Object>& shape, std::int32_t symbol, QString tag) {
    double x = 0, y = 0;
    PositionOf(shape, x, y);
    AddEvent(x, y, symbol, std::move(tag));
}

Variant TrackingLayer::Invoke(DispId id, InvokeKind kind, std::span<Variant> args) {
    switch (id) {
    case ids::layer::SymbolCount:
        if (IsGet(kind)) {
            RequireArgs(args, 0, "SymbolCount");
            return SymbolCount();
        }
        if (IsPut(kind)) {
            RequireArgs(args, 1, "SymbolCount");
            SetSymbolCount(args[0].ToI2());
            return {};
        }
        break;
    case ids::layer::SymbolAt:
        if (IsGet(kind)) {
            RequireArgs(args, 1, "SymbolAt");
            return Ref<Object>(SymbolAt(args[0].ToI4()));
        }
        break;
    case ids::layer::EventCount:
        if (IsGet(kind)) {
            RequireArgs(args, 0, "EventCount");
            return EventCount();
        }
        break;
    case ids::layer::EventAt:
        if (IsGet(kind)) {
            RequireArgs(args, 1, "EventAt");
            const std::int32_t i = CheckedEventIndex(args[0]);
            return Ref<Object>(EventAt(i));
        }
        break;
    case ids::layer::RemoveEvent:
        if (kind == InvokeKind::Method) {
            RequireArgs(args, 1, "RemoveEvent");
            RemoveEvent(CheckedEventIndex(args[0]));
            return {};
        }
        break;
    case ids::layer::AddEvent:
        if (kind == InvokeKind::Method) {
            RequireArgs(args, 2, "AddEvent");
            const Ref<Object> shape = args[0].ToObject();
            return Ref<Object>(AddEvent(shape, args[1].ToI4()));
        }
        break;
    default: break;
    }
    Unsupported(id, "TrackingLayer");
}

DispId TrackingLayer::IdOfName(const QString& name) const {
    return LookUp({{"SymbolCount", ids::layer::SymbolCount},
                   {"SymbolAt", ids::layer::SymbolAt},
                   {"EventCount", ids::layer::EventCount},
                   {"EventAt", ids::layer::EventAt},
                   {"RemoveEvent", ids::layer::RemoveEvent},
                   {"AddEvent", ids::layer::AddEvent}},
                  name, "TrackingLayer");
}

} // namespace zz::maphost
