// File paths as text, with the lexical rules stored paths and folder migrations rely on:
// Clean removes "." and ".." elements and doubled separators, Join cleans, Rel finds the
// relative path between two folders without touching the disk. The separator is '/' on this
// system and '\\' on Windows, where '/' is accepted as well.
//
// On Windows a path may start with a volume: a drive ("C:"), a share ("\\host\share"), or a
// device path ("\\?\C:", "\\.\COM1", "\\?\UNC\host\share"). Names are compared without regard
// to ASCII case there, as the file system does; other letters are compared exactly, which can
// only make two spellings of one file count as different, never the reverse.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base::filepath {

extern const char kSeparator;

bool IsSeparator(char c);
bool IsAbs(std::string_view path);
// The leading volume of a Windows path ("C:", "\\host\share", "\\?\C:"); "" elsewhere.
std::string VolumeName(std::string_view path);
// The shortest equivalent path ("." for an empty result).
std::string Clean(std::string_view path);
// The elements joined with the separator, empty elements skipped, then cleaned; "" when all
// elements are empty. On Windows a drive stays relative ("C:" and "a" give "C:a") and elements
// after a separator never make a share out of a rooted path.
std::string Join(std::initializer_list<std::string_view> elems);
std::string Join(const std::vector<std::string>& elems);
// The last element, trailing separators removed ("." for empty, "/" for the root).
std::string Base(std::string_view path);
// Everything but the last element, cleaned.
std::string Dir(std::string_view path);
// The extension of the last element, dot included ("" when none).
std::string Ext(std::string_view path);
// A relative path that, joined to base, names target; an error when there is none (one path
// absolute and the other not, different volumes, or target above a base that has ".." at its
// start).
Result<std::string> Rel(std::string_view base, std::string_view target);
// Whether path names base or something inside it, lexically. On Windows a path the system
// reads otherwise than lexically never counts as inside: a device path ("\\?\", "\\.\") with
// "." or ".." elements, or an element of dots and spaces only such as "..." or ".. ", which
// the system trims.
bool IsWithin(std::string_view base, std::string_view path);

// The same operations under Windows' rules, whatever this system is: for paths of a Windows
// machine handled elsewhere, and so that those rules are checked on every build.
namespace windows {
std::string VolumeName(std::string_view path);
bool IsAbs(std::string_view path);
std::string Clean(std::string_view path);
std::string Join(std::initializer_list<std::string_view> elems);
Result<std::string> Rel(std::string_view base, std::string_view target);
bool IsWithin(std::string_view base, std::string_view path);
}  // namespace windows

}  // namespace base::filepath
