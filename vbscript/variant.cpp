/*
 * Builds Variant values of each VarType from a raw integer or double, picks the narrowest integer
 * type for a computed whole number, and gives copy-on-write access to shared arrays. Array keeps
 * all items in one flat vector with the first index varying fastest. Make sizes that vector from
 * the upper bounds, and Offset turns a list of indexes into a position in it, throwing ScriptError
 * for bad bounds.
 */
#include "variant.h"

#include "error.h"
#include "object.h"

#include <limits>

namespace vbs {

namespace {
constexpr int64_t MissingCode = 0x80020004; // DISP_E_PARAMNOTFOUND, as VBScript shows it
} // namespace

Variant::Variant(std::shared_ptr<Object> object) : type_(Type::Object), ref_(std::move(object)) {}

Variant::Variant(std::shared_ptr<Array> array) : type_(Type::Array), ref_(std::move(array)) {}

Variant Variant::WithInt(Type type, int64_t value) {
    Variant v;
    v.type_ = type;
    v.n_.i = value;
    return v;
}

Variant Variant::WithDouble(Type type, double value) {
    Variant v;
    v.type_ = type;
    v.n_.d = value;
    return v;
}

Variant Variant::Null() {
    return WithInt(Type::Null, 0);
}

Variant Variant::Missing() {
    return WithInt(Type::Error, MissingCode);
}

Variant Variant::Integer(int value) {
    // The cast wraps values outside the 16-bit range, so 40000 is stored as -25536.
    return WithInt(Type::Integer, static_cast<int16_t>(value));
}

Variant Variant::Long(int32_t value) {
    return WithInt(Type::Long, value);
}

Variant Variant::Byte(int value) {
    // The cast keeps only the low byte, so 300 is stored as 44.
    return WithInt(Type::Byte, static_cast<uint8_t>(value));
}

Variant Variant::Single(float value) {
    return WithDouble(Type::Single, value);
}

Variant Variant::Double(double value) {
    return WithDouble(Type::Double, value);
}

Variant Variant::CurrencyScaled(int64_t scaled) {
    return WithInt(Type::Currency, scaled);
}

Variant Variant::Date(double serial) {
    return WithDouble(Type::Date, serial);
}

Variant Variant::FromInteger(int64_t value) {
    // For example, 40000 does not fit Integer and becomes a Long, while 3000000000 fits neither
    // and becomes a Double.
    if (value >= std::numeric_limits<int16_t>::min() && value <= std::numeric_limits<int16_t>::max())
        return Integer(static_cast<int>(value));
    if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max())
        return Long(static_cast<int32_t>(value));
    return Double(static_cast<double>(value));
}

bool Variant::IsNumericType() const {
    switch (type_) {
    case Type::Integer:
    case Type::Long:
    case Type::Single:
    case Type::Double:
    case Type::Currency:
    case Type::Date:
    case Type::Boolean:
    case Type::Byte:
        return true;
    default:
        return false;
    }
}

std::shared_ptr<Object> Variant::objectPtr() const {
    if (type_ != Type::Object) return nullptr;
    return std::static_pointer_cast<Object>(ref_);
}

Array* Variant::MutableArray() {
    if (type_ != Type::Array) return nullptr;
    // A copy is made only while another Variant shares this array. Writes then go to this
    // variable's own copy, and the other holders keep the old items.
    if (ref_.use_count() > 1) ref_ = std::make_shared<Array>(*static_cast<Array*>(ref_.get()));
    return static_cast<Array*>(ref_.get());
}

std::shared_ptr<Array> Array::Make(std::vector<int> upper, bool fixed) {
    auto a = std::make_shared<Array>();
    size_t count = 1;
    for (int u : upper) {
        // An upper bound of -1 gives a dimension with no items. The size is checked after each
        // multiplication, so upper {2,3} gives 3*4 = 12 items.
        if (u < -1) throw ScriptError::Make(SubscriptOutOfRange);
        count *= static_cast<size_t>(u + 1);
        if (count > 10'000'000) throw ScriptError::Make(OutOfMemory); // 10 million items, over 500 MB
    }
    a->upper = std::move(upper);
    // An empty bounds list leaves no items, even though count is still 1.
    a->items.resize(a->upper.empty() ? 0 : count);
    a->fixed = fixed;
    return a;
}

std::shared_ptr<Array> Array::FromList(std::vector<Variant> items) {
    auto a = std::make_shared<Array>();
    // An empty list gives upper bound -1.
    a->upper = {static_cast<int>(items.size()) - 1};
    a->items = std::move(items);
    return a;
}

size_t Array::Offset(std::span<const int> indexes) const {
    if (indexes.size() != upper.size()) throw ScriptError::Make(SubscriptOutOfRange);
    size_t offset = 0;
    size_t stride = 1;
    // For upper {2,3} and indexes {1,2}, the stride goes 1 then 3, so the offset is 1 + 2*3 = 7.
    for (size_t d = 0; d < indexes.size(); ++d) {
        if (indexes[d] < 0 || indexes[d] > upper[d]) throw ScriptError::Make(SubscriptOutOfRange);
        offset += static_cast<size_t>(indexes[d]) * stride;
        stride *= static_cast<size_t>(upper[d] + 1);
    }
    return offset;
}

} // namespace vbs
