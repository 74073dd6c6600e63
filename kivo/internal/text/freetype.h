// The text engine of the Linux build: fontconfig finds the installed fonts and the fallback
// for characters a font lacks, HarfBuzz shapes, ICU breaks lines and orders bidirectional
// text, and FreeType rasterises glyphs. It answers the engine contract the way the Windows
// engine does (family lists, generic families, the fallback chain of a family list, inline
// objects, letter spacing and features, subpixel phases, grayscale, subpixel and colour glyph
// images), so that the text system behaves alike on both.
#pragma once

#include <memory>

#include "base/error.h"
#include "kivo/internal/text/engine.h"

namespace kivo::text {

// Text rendering settings; by default read once from fontconfig's defaults.
struct ftSettings {
  bool aliased = false;    // no antialiasing
  bool clearType = false;  // subpixel coverage
  bool bgr = false;        // the panel's subpixels run blue, green, red
  float clearLevel = 1;    // 0 grayscale in all three channels .. 1 full colour fringes
  float gamma = 1.8f;
  float contrast = 1;           // grayscale enhanced contrast
  float subpixelContrast = 0.5f;
};

// Reads the system's settings from fontconfig.
ftSettings systemSettings();

// The engine, or an error when FreeType or fontconfig cannot start.
base::Result<std::unique_ptr<engine>> newFreeType(const ftSettings& settings);

// The engine with the system's settings that keeps fontconfig's answers in the file at
// answersPath: when the file still describes the system's configuration and fonts, the engine
// starts from it and loads fontconfig only for a question it does not answer; otherwise it
// loads fontconfig at once. New answers are written back after the frame that needed them.
// The platform engine is this one with a file in the user's cache folder.
base::Result<std::unique_ptr<engine>> newKeptFreeType(const std::string& answersPath);

// Whether the engine has loaded fontconfig's configuration.
bool ftConfigLoaded(engine& e);
// The file and face index behind a font of the engine ("path#index").
std::string ftFaceFile(const Font& f);
// Whether the engine takes its shortcuts (on by default): long runs shaped word by word,
// reusing the words it shaped before, and the per-rune work of plain text done from tables it
// keeps; off, it shapes every run whole and looks at every rune the plain way.
void ftSetShortcuts(engine& e, bool on);
// How many words and runs of spaces the engine has taken from the ones it kept.
size_t ftWordsReused(engine& e);

}  // namespace kivo::text
