#pragma once
// A 32-bit unsigned number held as its hexadecimal text. The normal form is
// upper-case digits without leading zeros, "0" for zero. Arithmetic wraps.
#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>

class CTHex;

// Right operands of the operators: another CTHex, a text or an integer.
template <class T>
concept CTHexOperand = std::same_as<T, CTHex> || std::same_as<T, std::string> ||
    std::is_convertible_v<const T&, const char*> || std::is_integral_v<T>;

class CTHex {
public:
    CTHex() = default;
    // Leading zeros removed; "0" when empty.
    explicit CTHex(const std::string& text);
    // Taken as given ("0" when empty); an invalid text is kept and reads as
    // the value of its leading hex digits.
    CTHex(const char* text);
    CTHex(uint32_t value);
    CTHex(int value) : CTHex(static_cast<uint32_t>(value)) {}
    CTHex(const CTHex& other);
    CTHex& operator=(const CTHex& other);
    CTHex& operator=(const std::string& text);
    CTHex& operator=(const char* text);
    CTHex& operator=(uint32_t value);
    CTHex& operator=(int value) { return *this = static_cast<uint32_t>(value); }
    virtual ~CTHex() = default;

    int SetValue(uint32_t value);
    void SetValue(uint16_t high, uint16_t low);
    // Valid texts are taken upper-cased without leading zeros; others leave the object unchanged.
    bool SetText(const std::string& text);
    uint32_t GetValue() const;
    void GetValue(uint16_t& high, uint16_t& low) const;
    std::string GetText() const;
    void Normalize();
    // Shows the text in a message box.
    void Show() const;

    // Empty is valid; more than 8 characters or a non-hex character is not.
    static bool IsValid(const std::string& text);
    // The value of a text as "%X" reads it: leading hex digits, 0 without any.
    static uint32_t ParseHex(const std::string& text);

    template <CTHexOperand T>
    static uint32_t ValueOf(const T& v) {
        if constexpr (std::same_as<T, CTHex>) return v.GetValue();
        else if constexpr (std::same_as<T, std::string>) return CTHex(v).GetValue();
        else if constexpr (std::is_integral_v<T>) return static_cast<uint32_t>(v);
        else return CTHex(static_cast<const char*>(v)).GetValue();
    }

    template <CTHexOperand T>
    CTHex operator+(const T& r) const {
        return CTHex(GetValue() + ValueOf(r));
    }
    template <CTHexOperand T>
    CTHex operator-(const T& r) const {
        return CTHex(GetValue() - ValueOf(r));
    }
    template <CTHexOperand T>
    CTHex operator*(const T& r) const {
        return CTHex(GetValue() * ValueOf(r));
    }
    template <CTHexOperand T>
    CTHex operator|(const T& r) const {
        return CTHex(GetValue() | ValueOf(r));
    }
    template <CTHexOperand T>
    CTHex operator&(const T& r) const {
        return CTHex(GetValue() & ValueOf(r));
    }
    CTHex operator>>(int n) const { return CTHex(GetValue() >> (static_cast<uint32_t>(n) & 31u)); }
    CTHex operator<<(int n) const { return CTHex(GetValue() << (static_cast<uint32_t>(n) & 31u)); }
    CTHex operator~() const { return CTHex(~GetValue()); }

    template <CTHexOperand T>
    bool operator==(const T& r) const {
        return GetValue() == ValueOf(r);
    }
    template <CTHexOperand T>
    bool operator>(const T& r) const {
        return GetValue() > ValueOf(r);
    }
    template <CTHexOperand T>
    bool operator>=(const T& r) const {
        return GetValue() >= ValueOf(r);
    }
    template <CTHexOperand T>
    bool operator<(const T& r) const {
        return GetValue() < ValueOf(r);
    }
    template <CTHexOperand T>
    bool operator<=(const T& r) const {
        return GetValue() <= ValueOf(r);
    }
    bool operator!() const { return GetValue() == 0; }
    bool operator||(int r) const { return r != 0 || GetValue() != 0; }
    bool operator&&(int r) const { return r != 0 && GetValue() != 0; }

    template <CTHexOperand T>
    CTHex& operator+=(const T& r) {
        return *this = *this + r;
    }
    template <CTHexOperand T>
    CTHex& operator-=(const T& r) {
        return *this = *this - r;
    }
    template <CTHexOperand T>
    CTHex& operator*=(const T& r) {
        return *this = *this * r;
    }
    template <CTHexOperand T>
    CTHex& operator|=(const T& r) {
        return *this = *this | r;
    }
    template <CTHexOperand T>
    CTHex& operator&=(const T& r) {
        return *this = *this & r;
    }

private:
    static std::string Normalized(std::string text);

    std::string m_strHex = "0";
};

// A value shifted by the object's value modulo 32.
uint32_t operator>>(uint32_t value, const CTHex& shift);
uint32_t operator<<(uint32_t value, const CTHex& shift);
