// The record writer against nlohmann's own dump: every string, number and nesting it writes must
// come out byte for byte as dump writes the same value (and the push script as dump with ASCII
// escaping, twice, writes it), including text that is not UTF-8.
#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "engine/record_writer.h"

namespace tarnwell {
namespace {

std::string dumped(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// The page's script as it was built from json: the record dumped with ASCII escapes, that text
// dumped again as a string literal.
std::string script_via_dump(const json& record) {
  json text = record.dump(-1, ' ', true, json::error_handler_t::replace);
  return "window.onEngineTick(JSON.parse(" + text.dump(-1, ' ', true) + "))";
}

const char* const kStrings[] = {
    "",
    "plain words 5'2\"",
    "back\\slash and \"quotes\"",
    "\b\t\n\f\r\x01\x1f controls",
    "del \x7f here",
    "em \xe2\x80\x94 dash, arrow \xe2\x86\x92, curly \xe2\x80\x9cq\xe2\x80\x9d",
    "astral \xf0\x9f\x98\x80 face",
    "stray \xff byte",
    "cut short \xe2\x80",
    "overlong \xc0\xaf slash",
    "surrogate \xed\xa0\x80 half",
    "past the top \xf4\x90\x80\x80",
    "lead at end \xf0",
};

// One record in both forms: the reply as dump writes it, the script form as the page's script
// holds it, and each read back as the same json.
void expect_both_forms(const json& record, const std::function<void(RecordWriter&)>& write) {
  std::string reply, script;
  RecordWriter r(reply, RecordForm::reply);
  write(r);
  RecordWriter s(script, RecordForm::script);
  write(s);
  EXPECT_EQ(reply, dumped(record));
  EXPECT_EQ(push_script_of_script_form(script), script_via_dump(record));
  std::string converted;
  append_script_form(converted, reply);
  EXPECT_EQ(converted, script);
  EXPECT_EQ((RecordText{script, RecordForm::script}.to_json()), (RecordText{reply, RecordForm::reply}.to_json()));
}

TEST(RecordWriter, StringsComeOutAsDumpWritesThem) {
  for (const char* s : kStrings) {
    SCOPED_TRACE(testing::PrintToString(std::string(s)));
    EXPECT_EQ(RecordWriter::text_of(s), dumped(json(s)));
    // As a key and a value of a record, alone and in a list.
    expect_both_forms({{s, s}, {"list", json::array({s})}}, [&](RecordWriter& w) {
      w.begin_object().field(s, s).key("list").begin_array().string(s).end_array().end_object();
    });
  }
}

TEST(RecordWriter, NumbersComeOutAsDumpWritesThem) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double x : {0.0, -0.0, 1.0, -3.0, 0.1, 37.25, 2.5, 1e21, 1e300, 5e-324, DBL_MAX, 123456789.123456789,
                   9007199254740993.0, nan, inf, -inf}) {
    SCOPED_TRACE(x);
    std::string text;
    RecordWriter(text).number(x);
    EXPECT_EQ(text, json_number(x).dump());
    text.clear();
    RecordWriter(text).whole(x);
    EXPECT_EQ(text, json_whole(x).dump());
  }
  for (long long n : {0LL, -5LL, LLONG_MAX, LLONG_MIN}) {
    std::string text;
    RecordWriter(text).integer(n);
    EXPECT_EQ(text, json(n).dump());
  }
}

TEST(RecordWriter, NestedValuesAndKeptTextKeepTheirPlaces) {
  const json nested =
      json::parse(R"({"a":[1,2.5,null,true,{"b":{},"c":[]}],"d":"x \u2014 \"y\"","e":-0.0,"f":{"g":[[]]}})");
  // Written through value(), and the same pieces kept beforehand: as members and as a value.
  const KeptText members = kept_text([&](RecordWriter& w) { w.field("d", nested["d"]).field("e", -0.0); });
  const KeptText f = kept_text([&](RecordWriter& w) { w.value(nested["f"]); });
  auto write = [&](RecordWriter& w) {
    w.begin_object();
    w.key("a").value(nested["a"]);
    w.raw(members);
    w.key("f").raw(f);
    w.end_object();
  };
  expect_both_forms(nested, write);

  json loaded = nested;
  loaded["loaded"] = true;
  for (RecordForm form : {RecordForm::reply, RecordForm::script}) {
    RecordText record{{}, form};
    RecordWriter w(record.text, form);
    write(w);
    RecordText with = with_true_member(record, "loaded");
    EXPECT_EQ(with.form, form);
    EXPECT_EQ(with.to_json().dump(), loaded.dump());
  }
  EXPECT_EQ(with_true_member(RecordText{"{}"}, "loaded").text, R"({"loaded":true})");
}

}  // namespace
}  // namespace tarnwell
