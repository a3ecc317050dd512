#pragma once
#include <QString>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vbs {

class Object;
struct Array;

// VarType codes of VBScript.
enum class Type : uint16_t {
    Empty = 0,
    Null = 1,
    Integer = 2,
    Long = 3,
    Single = 4,
    Double = 5,
    Currency = 6,
    Date = 7,
    String = 8,
    Object = 9,
    Error = 10,
    Boolean = 11,
    Byte = 17,
    Array = 8204, // vbArray + vbVariant: every script array holds Variants
};

// A VBScript value. Copies are cheap (strings, objects and arrays are shared); arrays are
// copied on the first write through a variable that shares them, as VBScript copies arrays
// on assignment.
class Variant {
public:
    Variant() = default;
    Variant(bool value) : type_(Type::Boolean) { n_.i = value ? -1 : 0; }
    Variant(const QString& text) : type_(Type::String), s_(text) {}
    Variant(QString&& text) : type_(Type::String), s_(std::move(text)) {}
    Variant(std::shared_ptr<Object> object); // a null pointer gives Nothing
    Variant(std::shared_ptr<Array> array);

    static Variant Null();
    // The placeholder of an omitted argument (a VarType Error, as in VBScript).
    static Variant Missing();
    static Variant Nothing() { return Variant(std::shared_ptr<Object>()); }
    static Variant Integer(int value);
    static Variant Long(int32_t value);
    static Variant Byte(int value);
    static Variant Single(float value);
    static Variant Double(double value);
    // Currency in units of 1/10000.
    static Variant CurrencyScaled(int64_t scaled);
    static Variant Date(double serial);
    // The smallest integer type that holds the value (Integer, Long), else Double.
    static Variant FromInteger(int64_t value);

    Type type() const { return type_; }
    bool IsEmpty() const { return type_ == Type::Empty; }
    bool IsNull() const { return type_ == Type::Null; }
    bool IsMissing() const { return type_ == Type::Error; }
    bool IsString() const { return type_ == Type::String; }
    bool IsObject() const { return type_ == Type::Object; }
    bool IsNothing() const { return type_ == Type::Object && !ref_; }
    bool IsArray() const { return type_ == Type::Array; }
    // Numbers, Boolean, Currency and Date: what compares and computes as a number.
    bool IsNumericType() const;

    // Raw accessors; valid only for the matching type.
    bool boolValue() const { return n_.i != 0; }
    int64_t intValue() const { return n_.i; }   // Integer, Long, Byte, Boolean, Currency (scaled)
    double doubleValue() const { return n_.d; } // Single, Double, Date
    const QString& str() const { return s_; }
    Object* object() const { return type_ == Type::Object ? static_cast<Object*>(ref_.get()) : nullptr; }
    std::shared_ptr<Object> objectPtr() const;
    Array* array() const { return type_ == Type::Array ? static_cast<Array*>(ref_.get()) : nullptr; }
    // The array of this value for writing: a shared array is copied first.
    Array* MutableArray();

private:
    static Variant WithInt(Type type, int64_t value);
    static Variant WithDouble(Type type, double value);

    Type type_ = Type::Empty;
    union {
        int64_t i;
        double d;
    } n_{0};
    QString s_;
    std::shared_ptr<void> ref_;
};

// A script array: lower bounds are 0; items are stored with the first index varying
// fastest, so ReDim Preserve of the last dimension keeps the items in place.
struct Array {
    std::vector<int> upper; // upper bound per dimension; empty while a dynamic array is unallocated
    std::vector<Variant> items;
    bool fixed = false; // declared with bounds (Dim a(3)): ReDim and Erase keep its size

    static std::shared_ptr<Array> Make(std::vector<int> upper, bool fixed = false);
    static std::shared_ptr<Array> FromList(std::vector<Variant> items);
    int Dimensions() const { return static_cast<int>(upper.size()); }
    // The item at the given indexes; throws "Subscript out of range".
    Variant& At(std::span<const int> indexes) { return items[Offset(indexes)]; }
    const Variant& At(std::span<const int> indexes) const { return items[Offset(indexes)]; }

private:
    size_t Offset(std::span<const int> indexes) const;
};

} // namespace vbs
