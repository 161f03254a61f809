/*
 * Cuts a text at delimiter characters and keeps the pieces, read by index; a bad index gives an
 * empty string.
 */
#include "classlib/tokenizer.h"

#include <cstring>

bool CTStringTokenizer::Split(const char* text, const char* delimiters) {
    if (!text || !delimiters) return false;
    m_tokens.clear();
    std::string rest = text;
    for (;;) {
        size_t p = rest.find_first_of(delimiters);
        if (p == std::string::npos) {
            // Empty pieces between delimiters stay, but the tail loses trailing white space and is
            // dropped when blank: "a;;b \n" gives "a", "" and "b".
            size_t end = rest.size();
            while (end > 0 && std::strchr(" \t\r\n\v\f", rest[end - 1])) --end;
            rest.resize(end);
            if (!rest.empty()) m_tokens.push_back(rest);
            break;
        }
        m_tokens.push_back(rest.substr(0, p));
        rest.erase(0, p + 1);
        if (rest.empty()) break;
    }
    return !m_tokens.empty();
}

std::string CTStringTokenizer::GetToken(int index) const {
    if (index < 0 || index >= GetCount()) return {};
    return m_tokens[static_cast<size_t>(index)];
}
