/*
 * Checks the marker search, the stream filter, the parsers and the Gemma argument rewriting,
 * mostly through tables of input and expected result. No engine or server takes part, as the code
 * under test works on strings alone. The stream cases compare the text shown after each piece and
 * then what flush gives, while the parser cases compare call, leading text and error. Error texts
 * are compared in full, so rewording one in the parser means changing it here as well.
 */
#include "internal/inference/text_tools.h"

#include <gtest/gtest.h>

namespace murlo::inference {
namespace {

TEST(TextToolMarkerTest, FindAndTruncated) {
  EXPECT_EQ(findTextTool("no call").Position, -1);
  textToolMarker m = findTextTool("a <|tool_call> b ```web_tool");
  EXPECT_EQ(m.Position, 2);
  EXPECT_EQ(m.Marker, "<|tool_call>");

  struct Case {
    const char* text;
    ptrdiff_t want;
  };
  // "text ```web_t" has 13 bytes and ends in 8 of the marker's, so the wanted offset is 13 - 8 =
  // 5. A complete marker gives -1, since findTextTool is the one to report it.
  const Case cases[] = {
      {"text ```web_t", 5},   // 8 characters of the marker
      {"text ```web_to", 5},  // 10
      {"text ```web_tool", -1},
      {"text ```web_", -1},  // only 7
      {"x```tool_cod", 1},
      {"<|tool_cal", 0},
      {"``", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(incompleteTextTool(c.text), c.want) << c.text;
}

TEST(TextToolStreamTest, HoldsBackWhatMayBecomeAMarker) {
  struct Step {
    const char* piece;
    const char* shown;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* flushed;
  };
  // In the first case "``" is held, the next piece completes the marker and stops the filter, and
  // "more" is then dropped. In the ordinary tool_code case the marker waits until "print" shows
  // that no "{" follows, and comes out together with it.
  const Case cases[] = {
      {"fence split across pieces",
       {{"Let me check. ``", "Let me check. "}, {"`web_tool\n{\"name\"", ""}, {"more", ""}},
       ""},
      {"inline code span", {{"Use the `", "Use the "}, {"ls` command.", "`ls` command."}}, ""},
      {"ordinary tool_code block",
       {{"Example:\n```tool_code", "Example:\n"}, {"\nprint(1)\n```", "```tool_code\nprint(1)\n```"}},
       ""},
      {"tool_code call", {{"A ```tool_code\n", "A "}, {" {\"name\":", ""}}, ""},
      {"gemma call", {{"Checking <|tool", "Checking "}, {"_call>call:web_search{", ""}}, ""},
      {"truncated marker dropped at the end", {{"Done ```web_t", "Done "}}, ""},
      {"held backticks shown at the end", {{"Done ``", "Done "}}, "``"},
      {"a lone angle bracket", {{"a <", "a "}, {"b", "<b"}}, ""},
  };
  for (const Case& c : cases) {
    // A fresh filter for each case, because one that has met a call stays silent from then on.
    textToolStream s;
    for (const Step& step : c.steps) EXPECT_EQ(s.write(step.piece), step.shown) << c.name;
    // Eight bytes of a marker are dropped at the end while two backticks are given back, the
    // threshold being that of incompleteTextTool.
    EXPECT_EQ(s.flush(), c.flushed) << c.name;
  }
}

TEST(ParseTextToolTest, FencedBlocks) {
  struct Case {
    const char* text;
    const char* name;       // the call's name, nullptr for no call
    const char* arguments;  //
    const char* before;
    const char* error;  // nullptr for none
  };
  // The failing rows follow the parser's order: line break after the marker, closing fence, JSON,
  // then the checks on the decoded call. "Almost " keeps its trailing space, as text before a
  // truncated marker is not trimmed, and the print block gives an empty result with no error.
  const Case cases[] = {
      {"Let me look.\n```web_tool\n{\"name\":\"web_search\",\"arguments\":{\"query\":\"x\"}}\n```\n",
       "web_search", "{\"query\":\"x\"}", "Let me look.", nullptr},
      {"```web_tool\r\n{\"name\":\"web_fetch\", \"arguments\": {\"url\":\"https://a.example\"}}\r\n```",
       "web_fetch", "{\"url\":\"https://a.example\"}", "", nullptr},
      {"```tool_code\n{\"name\":\"web_search\",\"arguments\":{}}\n```", "web_search", "{}", "",
       nullptr},
      {"```tool_code\nprint('hi')\n```", nullptr, nullptr, "", nullptr},
      {"plain answer", nullptr, nullptr, "", nullptr},
      {"Almost ```web_to", nullptr, nullptr, "Almost ", "model returned a truncated tool marker"},
      {"```web_tool {\"name\":\"x\",\"arguments\":{}}\n```", nullptr, nullptr, "",
       "model returned an invalid web_tool block"},
      {"```web_tool\n{\"name\":\"x\",\"arguments\":{}}", nullptr, nullptr, "",
       "model returned an incomplete or mixed web tool request"},
      {"```web_tool\n{\"name\":\"x\",\"arguments\":{}}\n```\nAnd then the answer.", nullptr, nullptr,
       "", "model returned an incomplete or mixed web tool request"},
      {"```web_tool\n{\"name\":\"x\",\"arguments\":{},\"id\":\"1\"}\n```", nullptr, nullptr, "",
       "model returned invalid web tool JSON: json: unknown field \"id\""},
      {"```web_tool\n{\"name\":\"x\",\"arguments\":\n```", nullptr, nullptr, "",
       "model returned invalid web tool JSON: unexpected end of JSON input"},
      {"```web_tool\n{\"name\":\"x\",\"arguments\":{}} {}\n```", nullptr, nullptr, "",
       "model web tool request must contain one named call with object arguments"},
      {"```web_tool\n{\"name\":\"\",\"arguments\":{}}\n```", nullptr, nullptr, "",
       "model web tool request must contain one named call with object arguments"},
      {"```web_tool\n{\"name\":\"x\",\"arguments\":[1]}\n```", nullptr, nullptr, "",
       "model web tool request must contain one named call with object arguments"},
      {"```web_tool\n{\"name\":\"x\"}\n```", nullptr, nullptr, "",
       "model web tool request must contain one named call with object arguments"},
  };
  for (const Case& c : cases) {
    parsedTextTool r = parseTextTool(c.text);
    if (c.error == nullptr) {
      // The message is evaluated only when the check fails, and then Err holds a value.
      EXPECT_FALSE(r.Err.has_value()) << c.text << ": " << r.Err->Text();
    } else {
      ASSERT_TRUE(r.Err.has_value()) << c.text;
      EXPECT_EQ(r.Err->Text(), c.error) << c.text;
    }
    if (c.name == nullptr) {
      EXPECT_FALSE(r.Call.has_value()) << c.text;
    } else {
      ASSERT_TRUE(r.Call.has_value()) << c.text;
      EXPECT_EQ(*r.Call, (ToolCall{"", "function", ToolFunction{c.name, c.arguments}})) << c.text;
    }
    EXPECT_EQ(r.Before, c.before) << c.text;
  }
}

TEST(ParseTextToolTest, SizeLimits) {
  // The 16400 letters alone exceed the limit of 16384 bytes; the length is tested before the JSON
  // is read.
  std::string big = "```web_tool\n{\"name\":\"x\",\"arguments\":{\"q\":\"" + std::string(16400, 'a') +
                    "\"}}\n```";
  EXPECT_EQ(parseTextTool(big).Err->Text(), "model web tool request exceeds the size limit");
  // One byte over the limit of 200. The body is far below the size limit, so the name check is
  // what refuses it.
  std::string long_name = "```web_tool\n{\"name\":\"" + std::string(201, 'n') +
                          "\",\"arguments\":{}}\n```";
  EXPECT_EQ(parseTextTool(long_name).Err->Text(),
            "model web tool request must contain one named call with object arguments");
}

TEST(ParseTextToolTest, GemmaCalls) {
  // Mixes both string forms: the quotes and the backslash between Gemma's delimiters get escaped,
  // while the JSON-style pair keeps its space after the colon. The line feed after the closing
  // marker is white space and does not count as mixed text.
  parsedTextTool r = parseTextTool(
      "I will search. <|tool_call>call:web_search{query:<|\"|>rates \"today\" \\ now<|\"|>,"
      "\"time_range\": \"day\"}<tool_call|>\n");
  ASSERT_FALSE(r.Err.has_value()) << r.Err->Text();
  ASSERT_TRUE(r.Call.has_value());
  EXPECT_EQ(r.Call->Function.Name, "web_search");
  EXPECT_EQ(r.Call->Function.Arguments,
            "{\"query\":\"rates \\\"today\\\" \\\\ now\",\"time_range\": \"day\"}");
  EXPECT_EQ(r.Before, "I will search.");

  struct Case {
    const char* text;
    const char* error;
  };
  // The last row gets as far as {"query":}, which the final parse refuses; the earlier rows fail
  // at the closing marker, the "call:" prefix, the brace, the name or an open string.
  const Case errors[] = {
      {"<|tool_call>call:web_search{query:1}", "model returned an incomplete or mixed Gemma tool request"},
      {"<|tool_call>call:web_search{query:1}<tool_call|> more", "model returned an incomplete or mixed Gemma tool request"},
      {"<|tool_call>web_search{query:1}<tool_call|>", "model returned an invalid Gemma tool request"},
      {"<|tool_call>call:{query:1}<tool_call|>", "Gemma tool request has no named argument object"},
      {"<|tool_call>call:web_search<tool_call|>", "Gemma tool request has no named argument object"},
      {"<|tool_call>call:web-search{query:1}<tool_call|>", "invalid Gemma tool name"},
      {"<|tool_call>call:web_search{query:<|\"|>open}<tool_call|>", "unterminated Gemma argument string"},
      {"<|tool_call>call:web_search{query:}<tool_call|>", "Gemma tool arguments must be one valid object"},
  };
  for (const Case& c : errors) {
    parsedTextTool e = parseTextTool(c.text);
    ASSERT_TRUE(e.Err.has_value()) << c.text;
    EXPECT_EQ(e.Err->Text(), c.error) << c.text;
    EXPECT_FALSE(e.Call.has_value());
  }

  // The brace may be at most 200 bytes after "call:", so 200 letters pass and 201 fail, with the
  // same message as a missing brace.
  std::string farthest = "<|tool_call>call:" + std::string(200, 'n') + "{a:1}<tool_call|>";
  EXPECT_TRUE(parseTextTool(farthest).Call.has_value());
  std::string too_far = "<|tool_call>call:" + std::string(201, 'n') + "{a:1}<tool_call|>";
  EXPECT_EQ(parseTextTool(too_far).Err->Text(), "Gemma tool request has no named argument object");
  // An empty name passes here; the loop reports it as an unknown tool.
  EXPECT_EQ(parseTextTool("<|tool_call>call: {a:1}<tool_call|>").Call->Function.Name, "");
}

TEST(GemmaObjectJSONTest, Conversion) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: the invalid-object error
  };
  const Case cases[] = {
      {"{query:<|\"|>a<b<|\"|>}", "{\"query\":\"a\\u003cb\"}"},
      {"{\"query\" : \"kept as written\"}", "{\"query\" : \"kept as written\"}"},
      {"{flag : true, n: null, list:[1,2]}", "{\"flag\" : true, \"n\": null, \"list\":[1,2]}"},
      // A quote after an even run of backslashes ends the string; the brace after it is
      // the object's own.
      {"{q:\"a\\\\\"}", "{\"q\":\"a\\\\\"}"},
      // After an odd run the quote is escaped and the string goes on.
      {"{q:\"a\\\"b\"}", "{\"q\":\"a\\\"b\"}"},
      {"{q:\"open}", nullptr},
      {"null", nullptr},
      {"{a:1} {b:2}", nullptr},
  };
  for (const Case& c : cases) {
    auto r = gemmaObjectJSON(c.in);
    if (c.out == nullptr) {
      ASSERT_FALSE(r.Ok()) << c.in;
      EXPECT_EQ(r.Err().Text(), "Gemma tool arguments must be one valid object");
    } else {
      ASSERT_TRUE(r.Ok()) << c.in << ": " << r.Err().Text();
      EXPECT_EQ(*r, c.out) << c.in;
    }
  }
}

}  // namespace
}  // namespace murlo::inference
