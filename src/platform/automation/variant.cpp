#include "platform/automation/variant.h"

#include <cmath>

#include "platform/automation/convert.h"
#include "platform/automation/error.h"
#include "platform/automation/text.h"

namespace zz::automation {

namespace {
[[noreturn]] void Mismatch(const char* what) {
    Raise(err::TypeMismatch, QStringLiteral("Type mismatch: %1").arg(QLatin1String(what)));
}
[[noreturn]] void OutOfRange() { Raise(err::SubscriptOutOfRange, QStringLiteral("Subscript out of range")); }
} // namespace

TextArray TextArray::Dim1(std::int32_t ubound) {
    if (ubound < -1) OutOfRange();
    TextArray a;
    a.m_dims = 1;
    a.m_n1 = ubound + 1;
    a.m_n2 = 1;
    a.m_cells.resize(static_cast<std::size_t>(a.m_n1));
    return a;
}

TextArray TextArray::Dim2(std::int32_t ubound1, std::int32_t ubound2) {
    if (ubound1 < -1 || ubound2 < -1) OutOfRange();
    TextArray a;
    a.m_dims = 2;
    a.m_n1 = ubound1 + 1;
    a.m_n2 = ubound2 + 1;
    a.m_cells.resize(static_cast<std::size_t>(a.m_n1) * static_cast<std::size_t>(a.m_n2));
    return a;
}

std::int32_t TextArray::UBound(int dim) const {
    if (dim < 1 || dim > m_dims) OutOfRange();
    return (dim == 1 ? m_n1 : m_n2) - 1;
}

QString& TextArray::At(std::int32_t i) { return const_cast<QString&>(std::as_const(*this).At(i)); }
const QString& TextArray::At(std::int32_t i) const {
    if (m_dims != 1 || i < 0 || i >= m_n1) OutOfRange();
    return m_cells[static_cast<std::size_t>(i)];
}
QString& TextArray::At(std::int32_t i, std::int32_t j) {
    return const_cast<QString&>(std::as_const(*this).At(i, j));
}
const QString& TextArray::At(std::int32_t i, std::int32_t j) const {
    if (m_dims != 2 || i < 0 || i >= m_n1 || j < 0 || j >= m_n2) OutOfRange();
    return m_cells[static_cast<std::size_t>(i) * static_cast<std::size_t>(m_n2) + static_cast<std::size_t>(j)];
}

VarType Variant::Type() const noexcept {
    switch (m_v.index()) {
    case 0: return VarType::Empty;
    case 1: return VarType::Null;
    case 2: return VarType::I2;
    case 3: return VarType::I4;
    case 4: return VarType::R4;
    case 5: return VarType::R8;
    case 6: return VarType::Text;
    case 7: return VarType::Object;
    case 8: return VarType::Bool;
    case 9: return VarType::TextArray;
    default: return VarType::Error;
    }
}

bool Variant::IsNumeric() const noexcept {
    switch (Type()) {
    case VarType::I2: case VarType::I4: case VarType::R4: case VarType::R8: case VarType::Bool: return true;
    default: return false;
    }
}

double Variant::ToR8() const {
    switch (Type()) {
    case VarType::Empty: return 0.0;
    case VarType::Null: Raise(err::TypeMismatch, QStringLiteral("Invalid use of Null"));
    case VarType::I2: return std::get<std::int16_t>(m_v);
    case VarType::I4: return std::get<std::int32_t>(m_v);
    case VarType::R4: return std::get<float>(m_v);
    case VarType::R8: return std::get<double>(m_v);
    case VarType::Bool: return std::get<BoolTag>(m_v).v;
    case VarType::Text: {
        auto d = StrictNumber(std::get<QString>(m_v));
        if (!d) Raise(err::TypeMismatch, QStringLiteral("Type mismatch: \"%1\" is not a number").arg(Excerpt(std::get<QString>(m_v))));
        return *d;
    }
    default: Mismatch("not a number");
    }
}

std::int16_t Variant::ToI2() const {
    if (Type() == VarType::I2) return std::get<std::int16_t>(m_v);
    if (Type() == VarType::Bool) return std::get<BoolTag>(m_v).v;
    return RoundToI2OrThrow(ToR8());
}

std::int32_t Variant::ToI4() const {
    if (Type() == VarType::I4) return std::get<std::int32_t>(m_v);
    if (Type() == VarType::I2) return std::get<std::int16_t>(m_v);
    return RoundToI4OrThrow(ToR8());
}

float Variant::ToR4() const {
    const double d = ToR8();
    if (std::isfinite(d) && std::fabs(d) > 3.402823466e38)
        Raise(err::Overflow, QStringLiteral("Overflow"));
    return static_cast<float>(d);
}

bool Variant::ToBool() const {
    if (Type() == VarType::Text) {
        const QString t = std::get<QString>(m_v).trimmed();
        if (t.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0) return true;
        if (t.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0) return false;
    }
    return ToR8() != 0.0;
}

QString Variant::ToText() const {
    switch (Type()) {
    case VarType::Empty: return {};
    case VarType::Null: Raise(err::TypeMismatch, QStringLiteral("Invalid use of Null"));
    case VarType::Text: return std::get<QString>(m_v);
    case VarType::Bool: return std::get<BoolTag>(m_v).v ? QStringLiteral("True") : QStringLiteral("False");
    case VarType::I2: return QString::number(std::get<std::int16_t>(m_v));
    case VarType::I4: return QString::number(std::get<std::int32_t>(m_v));
    case VarType::R4: return SingleToText(std::get<float>(m_v));
    case VarType::R8: return NumberToText(std::get<double>(m_v));
    default: Mismatch("not text");
    }
}

Ref<Object> Variant::ToObject() const {
    if (Type() == VarType::Object) return std::get<Ref<Object>>(m_v);
    if (Type() == VarType::Empty) Raise(err::ObjectNotSet, QStringLiteral("Object variable not set"));
    Mismatch("not an object");
}

const TextArray& Variant::ToArray() const {
    if (Type() != VarType::TextArray) Mismatch("not an array");
    return *std::get<std::shared_ptr<TextArray>>(m_v);
}

TextArray& Variant::MutableArray() {
    if (Type() != VarType::TextArray) Mismatch("not an array");
    auto& p = std::get<std::shared_ptr<TextArray>>(m_v);
    if (p.use_count() > 1) p = std::make_shared<TextArray>(*p); // value semantics
    return *p;
}

bool operator==(const Variant& a, const Variant& b) {
    if (a.m_v.index() != b.m_v.index()) return false;
    if (a.Type() == VarType::TextArray)
        return *std::get<std::shared_ptr<TextArray>>(a.m_v) == *std::get<std::shared_ptr<TextArray>>(b.m_v);
    return a.m_v == b.m_v;
}

} // namespace zz::automation
