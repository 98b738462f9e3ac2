// The fuzz targets' JSON reader (fuzz/json_text.h): it must accept exactly what nlohmann's
// json::accept accepts, or the targets' checks would report findings that are none, or miss some.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../../fuzz/json_text.h"

namespace tarnwell {
namespace {

using fuzz::JsonText;

// Every text of up to two bytes, every string of up to two bytes between quotes, and every text of
// three bytes over the bytes that make JSON's grammar, UTF-8 and its edges: the reader's verdict
// is nlohmann's.
TEST(FuzzJsonText, AcceptsWhatNlohmannAccepts) {
  JsonText reader;
  size_t checked = 0;
  auto same = [&](const std::string& text) {
    ++checked;
    bool expected = json::accept(text);
    if (reader.read(text) != expected) {
      std::string shown;
      for (unsigned char c : text) shown += fmt::format("\\x{:02x}", c);
      ADD_FAILURE() << "\"" << shown << "\": nlohmann says " << expected;
      return false;
    }
    return true;
  };
  same("");
  for (int a = 0; a < 256; ++a) {
    same(std::string(1, static_cast<char>(a)));
    same({'"', static_cast<char>(a), '"'});
    for (int b = 0; b < 256; ++b) {
      if (!same({static_cast<char>(a), static_cast<char>(b)})) return;
      if (!same({'"', static_cast<char>(a), static_cast<char>(b), '"'})) return;
    }
  }
  const std::string alphabet = std::string("{}[]\":,\\ 0-1.eE+tfnu\x7f\xc2\x80\xe0\xed\xa0\xbf\xf0\x90\xf4\x8f\xef\xbb", 34) + '\0';
  std::vector<std::string> level = {""};
  for (int length = 1; length <= 3; ++length) {
    std::vector<std::string> next;
    for (const std::string& prefix : level)
      for (char c : alphabet) next.push_back(prefix + c);
    if (length >= 3)
      for (const std::string& text : next)
        if (!same(text)) return;
    level = std::move(next);
  }
  EXPECT_GT(checked, 100'000u);
}

// Whole texts: records as the writer makes them, strings with every escape, numbers at the edges
// of a double, and the UTF-8 and surrogate rules.
TEST(FuzzJsonText, WholeTexts) {
  const std::vector<std::string> texts = {
      R"({"loaded":true,"sim_minute":1.5,"vitals":{"hr":88,"map":null},"log":["a","b"],"x":[[],{}]})",
      R"(  {"a" : [1, -0, 0.5e-3, 2E+10, true, false, null] }  )",
      "{\"a\":1}\n",
      "{\"a\":1}\0trailing after a NUL",
      "\xEF\xBB\xBF{}",
      "\xEF\xBB{}",
      R"("\" \\ \/ \b \f \n \r \t \u00e9 \uD83D\uDE00")",
      R"("\uD83D")",
      R"("\uDE00")",
      R"("\uD83D\u0041")",
      R"("\uZZZZ")",
      R"("\x")",
      "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
      "\"\xC3\"",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"tab\there\"",
      "1.7976931348623157e308",
      "-1.7976931348623157e+308",
      "1.7976931348623159e308",
      "1e309",
      "-1e400",
      "1e-400",
      std::string(308, '9'),
      std::string(309, '9'),
      "1" + std::string(400, '0'),
      "01",
      "1.",
      "-",
      ".5",
      "1e",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{1:2}",
      "[1 2]",
      "nul",
      "truex",
      "{} {}",
      std::string(200, '[') + std::string(200, ']'),
  };
  JsonText reader;
  for (const std::string& text : texts) EXPECT_EQ(reader.read(text), json::accept(text)) << text;
}

// The outline of a top-level object, as the console target reads each output line.
TEST(FuzzJsonText, Outline) {
  struct Case {
    std::string text;
    bool object;
    std::vector<std::string> names;
    std::vector<json::value_t> kinds;
    bool first_truth;
    bool first_loaded;
  };
  using K = json::value_t;
  const std::vector<Case> cases = {
      {R"({"ok":true,"result":{"loaded":true}})", true, {"ok", "result"}, {K::boolean, K::object}, true, false},
      {R"({"ok":false,"error":"bad"})", true, {"ok", "error"}, {K::boolean, K::string}, false, false},
      {R"({"push":{"a":{"loaded":true},"loaded":true}})", true, {"push"}, {K::object}, false, true},
      {R"({"push":{"a":{"loaded":true},"loaded":false}})", true, {"push"}, {K::object}, false, false},
      {R"({"push":{"list":[{"loaded":true}]}})", true, {"push"}, {K::object}, false, false},
      {R"({"push":{"loaded":1}})", true, {"push"}, {K::object}, false, false},
      {R"({"\u006fk":true,"result":[1,{"ok":false}],"n":1})", true, {"ok", "result", "n"}, {K::boolean, K::array, K::number_float}, true, false},
      {R"({"ok":null,"ok":"x"})", true, {"ok", "ok"}, {K::null, K::string}, false, false},
      {R"({})", true, {}, {}, false, false},
      {R"([{"ok":true}])", false, {}, {}, false, false},
      {R"({"ok":true)", false, {"ok"}, {K::boolean}, true, false},
  };
  JsonText reader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bool read = reader.read(c.text);
    EXPECT_EQ(read && reader.object_root(), c.object);
    if (c.text.front() != '{') continue;
    ASSERT_EQ(reader.members().size(), c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(reader.members()[i].name, c.names[i]);
      if (read) {
        EXPECT_EQ(reader.members()[i].kind, c.kinds[i]) << c.names[i];
      }
    }
    if (!c.names.empty()) {
      EXPECT_EQ(reader.members()[0].truth, c.first_truth);
      EXPECT_EQ(reader.members()[0].loaded_true, c.first_loaded);
    }
  }
  ASSERT_TRUE(reader.read(R"({"ok":false,"error":"x"})"));
  ASSERT_NE(reader.find("error"), nullptr);
  EXPECT_EQ(reader.find("result"), nullptr);
}

}  // namespace
}  // namespace tarnwell
