#pragma once
// Variant: the value that crosses every automation boundary.
// Text is UTF-16 (QString) and compares code unit by code unit. Booleans are
// automation Booleans: 16 bits, true is -1, false is 0.
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include <QString>

#include "platform/automation/object.h"

namespace zz::automation {

using VBool = std::int16_t;
inline constexpr VBool VTrue = -1;
inline constexpr VBool VFalse = 0;
inline constexpr VBool ToVBool(bool b) noexcept { return b ? VTrue : VFalse; }

// Array of texts with one or two dimensions, lower bounds 0. An array that was
// never dimensioned has Dims() == 0; UBound on it fails with error 9.
class TextArray {
public:
    TextArray() = default;
    static TextArray Dim1(std::int32_t ubound);                       // 0..ubound
    static TextArray Dim2(std::int32_t ubound1, std::int32_t ubound2); // 0..ubound1 x 0..ubound2

    int Dims() const noexcept { return m_dims; }
    std::int32_t UBound(int dim = 1) const;   // fails with 9 for a missing dimension
    QString& At(std::int32_t i);              // one dimension; 9 when out of range
    const QString& At(std::int32_t i) const;
    QString& At(std::int32_t i, std::int32_t j); // two dimensions; 9 when out of range
    const QString& At(std::int32_t i, std::int32_t j) const;
    friend bool operator==(const TextArray&, const TextArray&) = default;

private:
    int m_dims = 0;
    std::int32_t m_n1 = 0, m_n2 = 0;
    std::vector<QString> m_cells; // row-major: (i, j) at i * m_n2 + j
};

enum class VarType : std::uint16_t {
    Empty = 0, Null = 1, I2 = 2, I4 = 3, R4 = 4, R8 = 5, Text = 8, Object = 9, Error = 10, Bool = 11,
    TextArray = 0x2008,
};

class Variant {
public:
    Variant() = default;                        // Empty
    static Variant Null() { Variant v; v.m_v = NullTag{}; return v; }
    static Variant Bool(bool b) { Variant v; v.m_v = BoolTag{automation::ToVBool(b)}; return v; }
    static Variant FromVBool(VBool b) { Variant v; v.m_v = BoolTag{b ? VTrue : VFalse}; return v; }
    // An omitted optional argument (type Error): a late-bound caller passes it
    // in the place of an argument it leaves out, the callee uses its default.
    static Variant Missing() { Variant v; v.m_v = MissingTag{}; return v; }
    Variant(std::int16_t i) : m_v(i) {}
    Variant(std::int32_t i) : m_v(i) {}
    Variant(float f) : m_v(f) {}
    Variant(double d) : m_v(d) {}
    Variant(const QString& s) : m_v(s) {}
    Variant(const char16_t* s) : m_v(QString::fromUtf16(s)) {}
    Variant(const char*) = delete;               // say QStringLiteral: text is UTF-16
    Variant(Ref<Object> o) : m_v(std::move(o)) {}
    template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
    Variant(Ref<T> o) : m_v(Ref<Object>(o)) {}
    Variant(TextArray a) : m_v(std::make_shared<TextArray>(std::move(a))) {}

    VarType Type() const noexcept;
    bool IsEmpty() const noexcept { return Type() == VarType::Empty; }
    bool IsNull() const noexcept { return Type() == VarType::Null; }
    bool IsMissing() const noexcept { return Type() == VarType::Error; }
    bool IsNumeric() const noexcept; // I2, I4, R4, R8, Bool

    // Coercions with the classic rules; failures raise AutomationError:
    // text to a number uses the strict locale conversion (13 when it fails),
    // a number to a narrower integer rounds halves to even (6 on overflow),
    // Null fails in every coercion, text included (the classic "Invalid use of
    // Null", reported as type mismatch 13): callers test IsNull() first;
    // Empty reads as 0, the empty text or false; Missing fails with 13.
    std::int16_t ToI2() const;
    std::int32_t ToI4() const;
    float ToR4() const;
    double ToR8() const;
    QString ToText() const;     // numbers in the platform's standard form (15 significant digits, 7 for R4; locale decimal separator)
    bool ToBool() const;        // nonzero is true
    VBool ToVBool() const { return automation::ToVBool(ToBool()); }
    Ref<Object> ToObject() const; // 13 unless an object (or Empty -> 91)
    const TextArray& ToArray() const; // 13 unless an array
    TextArray& MutableArray();        // 13 unless an array

    friend bool operator==(const Variant& a, const Variant& b); // same type and value

private:
    struct NullTag { bool operator==(const NullTag&) const = default; };
    struct BoolTag { VBool v; bool operator==(const BoolTag&) const = default; };
    struct MissingTag { bool operator==(const MissingTag&) const = default; };
    std::variant<std::monostate, NullTag, std::int16_t, std::int32_t, float, double, QString,
                 Ref<Object>, BoolTag, std::shared_ptr<TextArray>, MissingTag>
        m_v;
};

} // namespace zz::automation
