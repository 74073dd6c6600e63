// The programs of the Direct3D 11 renderer: one HLSL text (shader model 4.0) holding the
// instance vertex stage, the pixel stage of every shader kind and the three backdrop passes,
// and the head and tail that turn a scene effect's function into a pixel program of its own.
// The five programs may also be carried compiled, with the checksum of the text they were
// compiled from; they are used only while that checksum matches.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kivo::d3d11 {

using Bytecode = std::vector<uint8_t>;

// The program text. Defining EFFECT leaves out the renderer's own part (text coverage,
// shadows, paints, dashes, ps and the passes), which effect programs may not call.
std::string_view ProgramText();
// The effect head and tail: one text cut at the line "// effect".
std::string_view EffectWrapper();

// The full program of an effect whose own source defines
//   float4 effect(float2 p, Effect e)
// returning a premultiplied colour.
std::string EffectSource(std::string_view effectSource);

// The five programs of the renderer, in their fixed order.
struct Programs {
  Bytecode vs, ps, passVS, down, blur;
};

// Compiled programs carried with the text, and the checksum of the text they came from.
struct StoredPrograms {
  Programs code;
  std::string sum;  // empty: nothing stored
};

// The programs stored with this build: empty, so every renderer compiles at start. Tests may
// store programs of their own under the program text's checksum.
//
// Why empty: the bytecode must come from Microsoft's compiler (D3DCompile of d3dcompiler_47,
// or fxc, on Windows), which these build machines do not have; Wine's compiler makes other
// bytecode, not to be shipped as Windows'. To store programs, run on Windows: for each of the
// five entry points in ShaderCode's order, D3DCompile of ProgramText with the source name
// "shader.hlsl", the entry point, its target and the flags Compile uses; write the blobs
// into this table with SourceSum of ProgramText as `sum`. Without them nothing is lost but
// start-up time: the renderer compiles the same text at start, and where the system has no
// compiler the window draws with the CPU rasteriser.
StoredPrograms& Stored();

// Compiles one entry point of a source to bytecode.
using Compiler = std::function<base::Result<Bytecode>(std::string_view source, const char* entry, const char* target)>;

// The five programs: the stored ones when their checksum matches the program text, else
// compiled in the order vs, ps, passvs, downps, blurps, the first failure ending it.
base::Result<Programs> ShaderCode(const StoredPrograms& stored, const Compiler& compile);

}  // namespace kivo::d3d11

namespace kivo::d3d11 {

// Compiles an entry point of a source with D3DCompile of the system's d3dcompiler_47.dll,
// bound on first use (Windows only).
base::Result<Bytecode> Compile(std::string_view source, const char* entry, const char* target);
// An effect's pixel program: Compile of EffectSource with the entry point "effectps".
base::Result<Bytecode> CompileEffect(std::string_view effectSource);

}  // namespace kivo::d3d11
