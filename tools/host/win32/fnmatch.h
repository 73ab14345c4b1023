// fnmatch for the Windows build of the host tool: '*', '?' and bracket
// expressions ("[abc]", "[a-z]", "[!x]"), no flags, as the tool uses it.
#pragma once

#define FNM_NOMATCH 1

inline int fnmatch(const char* pattern, const char* text, int /*flags*/) {
  for (;; ++pattern, ++text) {
    switch (*pattern) {
      case '\0': return *text ? FNM_NOMATCH : 0;
      case '*':
        while (*pattern == '*') ++pattern;
        if (!*pattern) return 0;
        for (; *text; ++text)
          if (fnmatch(pattern, text, 0) == 0) return 0;
        return FNM_NOMATCH;
      case '?':
        if (!*text) return FNM_NOMATCH;
        break;
      case '[': {
        if (!*text) return FNM_NOMATCH;
        const char* p = pattern + 1;
        bool negate = *p == '!' || *p == '^';
        if (negate) ++p;
        bool hit = false;
        for (bool first = true; *p && (first || *p != ']'); first = false, ++p) {
          if (p[1] == '-' && p[2] && p[2] != ']') {
            hit = hit || (*text >= p[0] && *text <= p[2]);
            p += 2;
          } else {
            hit = hit || *text == *p;
          }
        }
        if (*p != ']') {  // no closing bracket: a plain '['
          if (*text != '[') return FNM_NOMATCH;
          break;
        }
        if (hit == negate) return FNM_NOMATCH;
        pattern = p;
        break;
      }
      default:
        if (*pattern != *text) return FNM_NOMATCH;
    }
  }
}
