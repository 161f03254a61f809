/*
 * Keeps a 32-bit number as hexadecimal text and turns it into an integer when asked. Text that is
 * assigned must pass a check and is upper-cased and stripped of leading zeros; text given to a
 * constructor is not checked, so the parser copes with signs, prefixes and stray characters. Text
 * read back through GetText is stripped again.
 */
#include "classlib/hex.h"

#include "classlib/module.h"

#include <platform/msgbox.h>

#include <cctype>
#include <cstdio>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string HexText(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", value);
    return buf;
}

} // namespace

CTHex::CTHex(const std::string& text) : m_strHex(Normalized(text)) {}

CTHex::CTHex(const char* text) : m_strHex(text && *text ? text : "0") {}

CTHex::CTHex(uint32_t value) : m_strHex(HexText(value)) {}

CTHex::CTHex(const CTHex& other) : m_strHex(Normalized(other.m_strHex)) {}

CTHex& CTHex::operator=(const CTHex& other) {
    // Goes through the check, so a source built from text that is not plain hexadecimal leaves
    // this object unchanged.
    if (this != &other) SetText(Normalized(other.m_strHex));
    return *this;
}

CTHex& CTHex::operator=(const std::string& text) {
    SetText(text);
    return *this;
}

CTHex& CTHex::operator=(const char* text) {
    // Null acts as empty text, which passes the check and becomes "0".
    SetText(text ? text : "");
    return *this;
}

CTHex& CTHex::operator=(uint32_t value) {
    SetValue(value);
    return *this;
}

int CTHex::SetValue(uint32_t value) {
    m_strHex = HexText(value);
    return 1;
}

void CTHex::SetValue(uint16_t high, uint16_t low) { SetValue((static_cast<uint32_t>(high) << 16) | low); }

bool CTHex::SetText(const std::string& text) {
    if (!IsValid(text)) return false;
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    m_strHex = Normalized(upper);
    return true;
}

uint32_t CTHex::GetValue() const { return ParseHex(m_strHex); }

void CTHex::GetValue(uint16_t& high, uint16_t& low) const {
    uint32_t v = GetValue();
    high = static_cast<uint16_t>(v >> 16);
    low = static_cast<uint16_t>(v & 0xFFFF);
}

std::string CTHex::GetText() const { return Normalized(m_strHex); }

void CTHex::Normalize() { m_strHex = Normalized(m_strHex); }

void CTHex::Show() const { tdx::MessageBox(GetText(), CTModulePath().stem().string(), tdx::MB_OK); }

bool CTHex::IsValid(const std::string& text) {
    // The length counts leading zeros: "000000001" has nine characters and is refused although its
    // value is 1. Empty text is accepted.
    if (text.size() > 8) return false;
    for (char c : text)
        if (HexDigit(c) < 0) return false;
    return true;
}

uint32_t CTHex::ParseHex(const std::string& text) {
    // As the "%X" conversion reads it: white space, a sign and a "0x" prefix
    // are allowed; digits beyond 32 bits wrap.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // The prefix is skipped just when a digit follows it; "0xg" is read as the digit 0 and stops
    // at the x.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        HexDigit(text[i + 2]) >= 0)
        i += 2;
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
        int d = HexDigit(text[i]);
        if (d < 0) break;
        value = (value << 4) | static_cast<uint32_t>(d);
    }
    // Negation wraps modulo 2^32: "-1" gives 0xFFFFFFFF.
    return negative ? 0u - value : value;
}

std::string CTHex::Normalized(std::string text) {
    size_t zeros = 0;
    while (zeros < text.size() && text[zeros] == '0') ++zeros;
    text.erase(0, zeros);
    return text.empty() ? "0" : text;
}

// Shifting a 32-bit value by 32 or more is undefined, so the count is taken modulo 32: a shift of
// 0x21 (33) moves by 1.
uint32_t operator>>(uint32_t value, const CTHex& shift) { return value >> (shift.GetValue() & 31u); }
uint32_t operator<<(uint32_t value, const CTHex& shift) { return value << (shift.GetValue() & 31u); }
