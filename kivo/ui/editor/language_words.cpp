// Word tables of the languages that use the configurable lexer: each maps a word to the kind
// it is drawn with. A word listed twice takes the kind of its later group (in TypeScript
// "void" is a type, in SQL "null" a constant).
#include "kivo/ui/editor/language_words.h"

namespace kivo::editor {

namespace {

// Go
WordTable makeGoWords() {
  // The arguments alternate between a kind and a space-separated list. Adjacent literals are
  // joined without a separator, so each piece but the last of a list must end in a space: without
  // it "import " and "interface" would become one word. The type and function names are
  // predeclared, not reserved, in Go, so a program's own variable called len still finds the
  // function entry.
  return words({
      TokenKeyword,
      "break case chan const continue default defer else fallthrough for func go goto if import "
      "interface map package range return select struct switch type var",
      TokenType,
      "any bool byte comparable complex64 complex128 error float32 float64 int int8 int16 int32 "
      "int64 rune string uint uint8 uint16 uint32 uint64 uintptr",
      TokenConstant,
      "true false nil iota",
      TokenFunction,
      "append cap clear close complex copy delete imag len make max min new panic print println "
      "real recover",
  });
}

// JavaScript
WordTable makeJavaScriptWords() {
  // Words such as "of", "get", "set", "from" and "as" are keywords only in certain places of
  // JavaScript, but the table knows no context and gives them one kind everywhere. "set" and "Set"
  // differ in case and are separate entries, a keyword and a type. console, window and document
  // are objects, drawn like the built-in classes.
  return words({
      TokenKeyword,
      "async await break case catch class const continue debugger default delete do else export "
      "extends finally for from function get if import in instanceof let new of return set "
      "static super switch this throw try typeof var void while with yield as",
      TokenConstant,
      "true false null undefined NaN Infinity",
      TokenType,
      "Array Boolean Date Error Function JSON Map Math Number Object Promise Proxy Reflect "
      "RegExp Set String Symbol WeakMap WeakSet BigInt console window document globalThis",
  });
}

// TypeScript
WordTable makeTypeScriptWords() {
  // The first three groups repeat the JavaScript lists word for word, so a change to those belongs
  // in both tables. The two groups after them add what TypeScript has on top. "void" is the one
  // word listed twice, first as a keyword and last as a type, so the final group has to stay
  // behind the first.
  return words({
      TokenKeyword,
      "async await break case catch class const continue debugger default delete do else export "
      "extends finally for from function get if import in instanceof let new of return set "
      "static super switch this throw try typeof var void while with yield as",
      TokenConstant,
      "true false null undefined NaN Infinity",
      TokenType,
      "Array Boolean Date Error Function JSON Map Math Number Object Promise Proxy Reflect "
      "RegExp Set String Symbol WeakMap WeakSet BigInt console window document globalThis",
      TokenKeyword,
      "abstract declare enum implements interface keyof namespace private protected public "
      "readonly type infer is satisfies override module",
      TokenType,
      "any boolean never number object string symbol unknown void bigint",
  });
}

// JSON
WordTable makeJSONWords() {
  // JSON has just these three bare words, in lower case; its other values are strings, numbers,
  // arrays and objects, which need no word entry.
  return words({
      TokenConstant,
      "true false null",
  });
}

// Python
WordTable makePythonWords() {
  // "match" and "case" are soft keywords, legal as ordinary names, and get the keyword kind there
  // too. "self" and "cls" are names by convention, not part of the grammar, and share the function
  // kind with built-ins such as print. The constants are capitalised as Python spells them, so
  // "true" has no entry.
  return words({
      TokenKeyword,
      "and as assert async await break class continue def del elif else except finally for from "
      "global if import in is lambda nonlocal not or pass raise return try while with yield "
      "match case",
      TokenConstant,
      "True False None NotImplemented Ellipsis __name__ __file__",
      TokenType,
      "int float str bytes bool list dict set tuple object type complex frozenset bytearray "
      "range Exception",
      TokenFunction,
      "print len open isinstance super self cls",
  });
}

// Rust
WordTable makeRustWords() {
  // "self" and "Self" are two entries of the same kind. Some, None, Ok and Err are the variants of
  // Option and Result; they are drawn as constants while the two enums themselves are drawn as
  // types.
  return words({
      TokenKeyword,
      "as async await break const continue crate dyn else enum extern fn for if impl in let "
      "loop match mod move mut pub ref return self Self static struct super trait type unsafe "
      "use where while yield",
      TokenType,
      "bool char f32 f64 i8 i16 i32 i64 i128 isize str u8 u16 u32 u64 u128 usize String Vec "
      "Option Result Box",
      TokenConstant,
      "true false None Some Ok Err",
  });
}

// C
WordTable makeCWords() {
  // Names that come from the standard headers, such as size_t, uint8_t, FILE and NULL, are listed
  // beside the words of the language itself. makeCppWords repeats these three groups, so a word
  // added here does not reach C++ by itself.
  return words({
      TokenKeyword,
      "auto break case const continue default do else enum extern for goto if inline register "
      "restrict return sizeof static struct switch typedef union volatile while _Alignas "
      "_Alignof _Atomic _Bool _Generic _Noreturn _Static_assert _Thread_local",
      TokenType,
      "char double float int long short signed unsigned void size_t ssize_t int8_t int16_t "
      "int32_t int64_t uint8_t uint16_t uint32_t uint64_t bool FILE",
      TokenConstant,
      "NULL true false",
  });
}

// C++
WordTable makeCppWords() {
  // The first three groups are the C lists again, followed by the C++ additions under the same
  // three kinds; a kind may appear more than once in the arguments. No word stands in both halves,
  // so their order does not matter here. Words of C alone, such as "restrict" and "_Generic", keep
  // the keyword kind in C++ text, and nil, YES, NO and self cover Objective-C.
  return words({
      TokenKeyword,
      "auto break case const continue default do else enum extern for goto if inline register "
      "restrict return sizeof static struct switch typedef union volatile while _Alignas "
      "_Alignof _Atomic _Bool _Generic _Noreturn _Static_assert _Thread_local",
      TokenType,
      "char double float int long short signed unsigned void size_t ssize_t int8_t int16_t "
      "int32_t int64_t uint8_t uint16_t uint32_t uint64_t bool FILE",
      TokenConstant,
      "NULL true false",
      TokenKeyword,
      "alignas alignof and asm catch class concept consteval constexpr constinit co_await "
      "co_return co_yield decltype delete dynamic_cast explicit export friend mutable namespace "
      "new noexcept not operator or private protected public reinterpret_cast requires "
      "static_assert static_cast template this thread_local throw try typeid typename using "
      "virtual xor override final self",
      TokenType,
      "wchar_t char8_t char16_t char32_t std string vector map",
      TokenConstant,
      "nullptr nil YES NO",
  });
}

// Java
WordTable makeJavaWords() {
  // The primitive types and "void" are reserved words in Java but stand in the type group only, so
  // they are not drawn as keywords. "record", "sealed", "permits", "yield" and "var" are
  // contextual and count as keywords even where they are used as names.
  return words({
      TokenKeyword,
      "abstract assert break case catch class const continue default do else enum extends final "
      "finally for goto if implements import instanceof interface native new package private "
      "protected public return static strictfp super switch synchronized this throw throws "
      "transient try volatile while var record sealed permits yield",
      TokenType,
      "boolean byte char double float int long short void String Object Integer",
      TokenConstant,
      "true false null",
  });
}

// Kotlin
WordTable makeKotlinWords() {
  // Besides the hard keywords the list holds soft ones and modifiers, such as "by", "data",
  // "file", "get" and "value-free" uses like "inner", which Kotlin also accepts as identifiers; a
  // variable named data therefore finds the keyword entry.
  return words({
      TokenKeyword,
      "as break class continue do else for fun if in interface is object package return super "
      "this throw try typealias typeof val var when while by catch constructor delegate dynamic "
      "field file finally get import init param property receiver set setparam where actual "
      "abstract annotation companion const crossinline data enum expect external final infix "
      "inline inner internal lateinit noinline open operator out override private protected "
      "public reified sealed suspend tailrec vararg",
      TokenConstant,
      "true false null",
      TokenType,
      "Any Boolean Byte Char Double Float Int Long Nothing Short String Unit",
  });
}

// Swift
WordTable makeSwiftWords() {
  // "any" and "some" are keywords here, while the capitalised standard library names are types;
  // "Self" and "self" are both keywords. Case therefore matters when words are looked up or added.
  return words({
      TokenKeyword,
      "associatedtype class deinit enum extension fileprivate func import init inout internal "
      "let open operator private precedencegroup protocol public rethrows static struct "
      "subscript typealias var break case catch continue default defer do else fallthrough for "
      "guard if in repeat return throw switch where while as is try await async throws some any "
      "self Self super actor nonisolated isolated mutating nonmutating override weak unowned "
      "lazy final required convenience",
      TokenConstant,
      "true false nil",
      TokenType,
      "Int Double Float String Bool Character Array Dictionary Set Optional Void",
  });
}

// C#
WordTable makeCSharpWords() {
  // The built-in type names are keywords to C# itself but are listed only as types, which keeps
  // int and string apart from words like "class". The contextual words from "async" on, such as
  // "get", "when" and "record", are keywords wherever they stand.
  return words({
      TokenKeyword,
      "abstract as base break case catch checked class const continue default delegate do else "
      "enum event explicit extern finally fixed for foreach goto if implicit in interface "
      "internal is lock namespace new operator out override params private protected public "
      "readonly ref return sealed sizeof stackalloc static struct switch this throw try typeof "
      "unchecked unsafe using virtual volatile while async await var get set init record when "
      "where yield",
      TokenType,
      "bool byte char decimal double float int long object sbyte short string uint ulong ushort "
      "void dynamic",
      TokenConstant,
      "true false null",
  });
}

// Shell
WordTable makeShellWords() {
  // The function group mixes shell built-ins such as cd and read with separate programs such as
  // grep and git; to the table both are command names. Built-ins that steer the script or its
  // variables, such as "exit", "export" and "trap", are with the keywords instead.
  return words({
      TokenKeyword,
      "if then else elif fi case esac for select while until do done in function time coproc "
      "return exit break continue local export declare readonly unset shift source alias eval "
      "exec set trap",
      TokenFunction,
      "echo printf cd pwd test read mkdir rm cp mv ls cat grep sed awk find xargs sudo chmod "
      "chown curl git go bun npm",
  });
}

// YAML
WordTable makeYAMLWords() {
  // Each spelling is its own entry: "true" and "True" are listed, "TRUE" and "Yes" are not. The
  // tilde is YAML's short form of null and is found only if the lexer hands it over as a word.
  return words({
      TokenConstant,
      "true false null yes no on off True False Null ~",
  });
}

// TOML
WordTable makeTOMLWords() {
  // TOML writes its booleans in lower case and has no null, so two words are enough.
  return words({
      TokenConstant,
      "true false",
  });
}

// SQL
WordTable makeSQLWords() {
  // "null" stands in the keyword group and again among the constants; the constant group has to
  // come later for it to win, also in "is null" and "not null". The entries are lower case while
  // SQL ignores case, so finding SELECT takes a lookup that does the same.
  return words({
      TokenKeyword,
      "select from where and or not insert into values update set delete create table drop "
      "alter add column index view as on join left right inner outer full cross group by order "
      "having limit offset union all distinct case when then else end is null in exists between "
      "like primary key foreign references default unique check constraint begin commit "
      "rollback transaction if returning with recursive asc desc trigger function procedure "
      "replace temporary temp database schema grant revoke cascade conflict do nothing using "
      "natural explain analyze pragma vacuum",
      TokenType,
      "int integer bigint smallint tinyint real float double decimal numeric text varchar char "
      "boolean bool date time timestamp blob json jsonb uuid serial",
      TokenConstant,
      "true false null",
  });
}

// Ruby
WordTable makeRubyWords() {
  // "defined?" includes its question mark, so it is found only when the lexer takes that character
  // as part of the word. "require", the attr_ words and "private" are methods in Ruby, drawn as
  // keywords because they read like declarations.
  return words({
      TokenKeyword,
      "alias and begin break case class def defined? do else elsif end ensure for if in module "
      "next not or redo rescue retry return self super then undef unless until when while yield "
      "require require_relative attr_accessor attr_reader attr_writer private protected public",
      TokenConstant,
      "true false nil",
  });
}

// Lua
WordTable makeLuaWords() {
  // These are the reserved words of Lua, with "goto" among them. Library functions such as print
  // and pairs have no entry and get no kind from this table.
  return words({
      TokenKeyword,
      "and break do else elseif end for function goto if in local not or repeat return then "
      "until while",
      TokenConstant,
      "true false nil",
  });
}

// PHP
WordTable makePHPWords() {
  // PHP ignores the case of these constants; the table lists the all-lower and all-upper
  // spellings, so "True" has no entry of its own. Constructs that look like calls, such as
  // "isset", "empty" and "array", are keywords.
  return words({
      TokenKeyword,
      "abstract and array as break callable case catch class clone const continue declare "
      "default do echo else elseif empty enddeclare endfor endforeach endif endswitch endwhile "
      "extends final finally fn for foreach function global goto if implements include "
      "include_once instanceof insteadof interface isset list match namespace new or print "
      "private protected public readonly require require_once return static switch throw trait "
      "try unset use var while xor yield",
      TokenConstant,
      "true false null TRUE FALSE NULL",
  });
}

// Dockerfile
WordTable makeDockerfileWords() {
  // The instructions are listed in the customary upper case only, although Docker accepts them in
  // any case. "AS" is not an instruction but the part of a FROM line that names a stage.
  return words({
      TokenKeyword,
      "FROM AS RUN CMD LABEL MAINTAINER EXPOSE ENV ADD COPY ENTRYPOINT VOLUME USER WORKDIR ARG "
      "ONBUILD STOPSIGNAL HEALTHCHECK SHELL",
  });
}

// Makefile
WordTable makeMakefileWords() {
  // These are directives of make. Recipe lines hold shell text, but of the shell table's words
  // only "else" and "export" have an entry here.
  return words({
      TokenKeyword,
      "ifeq ifneq ifdef ifndef else endif include define endef export override",
  });
}

// Protobuf
WordTable makeProtobufWords() {
  // "to" and "max" belong to number ranges such as "5 to max", and "public" and "weak" to imports.
  // "map" is a keyword although it forms a field type, so it is drawn unlike the scalar types.
  return words({
      TokenKeyword,
      "syntax package import option message enum service rpc returns repeated optional required "
      "oneof map reserved extend extensions to max stream public weak",
      TokenType,
      "double float int32 int64 uint32 uint64 sint32 sint64 fixed32 fixed64 sfixed32 sfixed64 "
      "bool string bytes",
      TokenConstant,
      "true false",
  });
}

// Zig
WordTable makeZigWords() {
  // Zig allows integers of other widths, such as u7, but only the widths listed here have an
  // entry. "error" is a keyword while "anyerror" is a type.
  return words({
      TokenKeyword,
      "addrspace align allowzero and anyframe anytype asm async await break callconv catch "
      "comptime const continue defer else enum errdefer error export extern fn for if inline "
      "linksection noalias noinline nosuspend opaque or orelse packed pub resume return struct "
      "suspend switch test threadlocal try union unreachable usingnamespace var volatile while",
      TokenType,
      "i8 u8 i16 u16 i32 u32 i64 u64 i128 u128 isize usize f16 f32 f64 f80 f128 bool void "
      "noreturn type anyerror comptime_int comptime_float",
      TokenConstant,
      "true false null undefined",
  });
}

}  // namespace

// Compares the whole name, case included, so "go" does not find Go, and C, C++ and C# cannot be
// taken for one another whatever the order of the tests. Each call runs the maker again and
// returns the table by value, so a caller that needs it often does better to keep it.
WordTable languageWords(std::string_view language) {
  if (language == "Go") return makeGoWords();
  if (language == "JavaScript") return makeJavaScriptWords();
  if (language == "TypeScript") return makeTypeScriptWords();
  if (language == "JSON") return makeJSONWords();
  if (language == "Python") return makePythonWords();
  if (language == "Rust") return makeRustWords();
  if (language == "C") return makeCWords();
  if (language == "C++") return makeCppWords();
  if (language == "Java") return makeJavaWords();
  if (language == "Kotlin") return makeKotlinWords();
  if (language == "Swift") return makeSwiftWords();
  if (language == "C#") return makeCSharpWords();
  if (language == "Shell") return makeShellWords();
  if (language == "YAML") return makeYAMLWords();
  if (language == "TOML") return makeTOMLWords();
  if (language == "SQL") return makeSQLWords();
  if (language == "Ruby") return makeRubyWords();
  if (language == "Lua") return makeLuaWords();
  if (language == "PHP") return makePHPWords();
  if (language == "Dockerfile") return makeDockerfileWords();
  if (language == "Makefile") return makeMakefileWords();
  if (language == "Protobuf") return makeProtobufWords();
  if (language == "Zig") return makeZigWords();
  // An unknown name is not an error: the caller gets a default-constructed table without any of
  // the words above.
  return WordTable{};
}

}  // namespace kivo::editor
