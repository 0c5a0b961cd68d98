// Names taken from archives and encoded files: character sets, the characters
// a file name cannot hold, and the one rule that keeps every output inside
// its destination folder.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace oxt {

// Mac Roman text as UTF-8.
std::string MacRomanToUtf8(std::string_view text);
// Code page 437 text as UTF-8.
std::string Cp437ToUtf8(std::string_view text);
bool IsValidUtf8(std::string_view text);

// Replaces each of " * : < > ? | and control characters by "_", and "/" and
// "\" too unless keepSlashes is set. A name left empty or made of dots only
// cannot name a file of its own and becomes "_" for each character (or "_").
std::string SanitizeName(std::string_view name, bool keepSlashes = false);

// Splits an archive's relative path at "/" and "\", drops empty, "." and
// ".." components, sanitizes each, and returns the components joined with
// "/": the result never leaves the folder it is appended to. Empty when
// nothing is left.
std::string ContainedRelativePath(std::string_view path);

}  // namespace oxt
