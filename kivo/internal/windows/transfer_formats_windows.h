// The Windows calls behind the transfer formats: registered clipboard formats and their
// names, HDROP handles and global memory. Windows builds only.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kivo::windows {

// The ids of "HTML Format" and "PNG", registered on first use and kept for the life of the
// process (every process of the session gets the same ids for the same names).
uint16_t htmlFormatID();
uint16_t pngFormatID();

// The id of a registered format of this name (registered now when it is new); 0 when the
// system refuses. NUL characters of the name are dropped.
uint16_t registerClipboardFormat(std::string_view name);
// The name of a registered format; empty for every predefined format.
std::string oleRegisteredFormatName(uint16_t id);
// The transfer format a Windows format is read as; empty for a format without a name.
std::string oleFormat(uint16_t id);

// The paths of an HDROP handle in order, empty ones left out.
std::vector<std::string> droppedHDropPaths(HDROP drop);

// Movable, zero-filled global memory holding a copy of the bytes, at least 1 byte long; 0
// when it cannot be allocated or locked.
HGLOBAL dataGlobal(std::string_view bytes);
// A copy of all the bytes of global memory (which may be longer than what was put in it):
// `tooLarge` above 64 MiB, `lockFailed` when it cannot be locked.
base::Result<std::string> globalBytes(HGLOBAL memory, const base::Error& tooLarge,
                                      const base::Error& lockFailed);

}  // namespace kivo::windows
