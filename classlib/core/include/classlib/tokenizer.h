#pragma once
// Cuts a text into tokens at any of a set of delimiter characters.
#include <string>
#include <vector>

class CTStringTokenizer {
public:
    CTStringTokenizer() = default;
    virtual ~CTStringTokenizer() = default;

    // Empty tokens between two delimiters count; a delimiter at the very end
    // gives no empty last token; trailing white space of the last token is
    // removed. False for a null argument or when no token results.
    bool Split(const char* text, const char* delimiters);

    int GetCount() const { return static_cast<int>(m_tokens.size()); }
    // Empty text for an index outside 0 .. count - 1.
    std::string GetToken(int index) const;

private:
    std::vector<std::string> m_tokens;
};
