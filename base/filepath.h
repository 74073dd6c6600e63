// File paths as text, with the lexical rules stored paths and folder migrations rely on:
// Clean removes "." and ".." elements and doubled separators, Join cleans, Rel finds the
// relative path between two folders without touching the disk. The separator is '/' on this
// system and '\\' on Windows, where '/' is accepted as well.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base::filepath {

extern const char kSeparator;

bool IsSeparator(char c);
bool IsAbs(std::string_view path);
// The shortest equivalent path ("." for an empty result).
std::string Clean(std::string_view path);
// The elements joined with the separator, empty elements skipped, then cleaned; "" when all
// elements are empty.
std::string Join(std::initializer_list<std::string_view> elems);
std::string Join(const std::vector<std::string>& elems);
// The last element, trailing separators removed ("." for empty, "/" for the root).
std::string Base(std::string_view path);
// Everything but the last element, cleaned.
std::string Dir(std::string_view path);
// The extension of the last element, dot included ("" when none).
std::string Ext(std::string_view path);
// A relative path that, joined to base, names target; an error when there is none (one path
// absolute and the other not, or target above a base that has ".." at its start).
Result<std::string> Rel(std::string_view base, std::string_view target);
// Whether path names base or something inside it, lexically.
bool IsWithin(std::string_view base, std::string_view path);

}  // namespace base::filepath
