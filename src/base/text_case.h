#pragma once
// Letter case of Unicode text (UTF-8), one code point at a time: the simple
// case mappings, which never change the number of characters.
#include <string>
#include <string_view>

namespace vantelo {

// Every character mapped to its lower-case form; bytes that are not valid
// UTF-8 are kept as they are.
std::string lowerText(std::string_view text);
// Every character mapped to its upper-case form; invalid bytes kept.
std::string upperText(std::string_view text);
// The same into `out` (replacing its content), reusing its storage.
void lowerTextInto(std::string_view text, std::string& out);
void upperTextInto(std::string_view text, std::string& out);
// True when the texts are equal under simple case folding ("Foo" and "fOO").
bool equalFold(std::string_view a, std::string_view b);

}  // namespace vantelo
