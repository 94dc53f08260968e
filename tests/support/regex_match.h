// Whole-text matching against a POSIX extended regular expression. Tests use
// it instead of std::regex, whose instantiation trips GCC 12's
// maybe-uninitialized warning under the sanitizers.
#pragma once

#include <regex.h>

#include <string>

inline bool RegexMatch(const std::string& text, const std::string& pattern) {
  regex_t compiled;
  if (::regcomp(&compiled, ("^(" + pattern + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  const bool matched = ::regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
  ::regfree(&compiled);
  return matched;
}
