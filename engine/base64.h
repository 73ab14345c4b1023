// Base64 (RFC 4648, with padding) for byte strings that must pass through
// JSON unchanged: paths that are not UTF-8.
#pragma once

#include <optional>
#include <string>

std::string Base64(const std::string& bytes);
// Nothing when text is not base64.
std::optional<std::string> FromBase64(const std::string& text);
