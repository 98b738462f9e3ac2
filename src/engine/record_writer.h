// Records written straight to JSON text, in one of two forms:
//  - reply: exactly what nlohmann's dump (no indent, the replace error handler, no ASCII escaping)
//    gives for the same values, so a record written here and one built as json and dumped cannot
//    be told apart;
//  - script: the same record dumped with ASCII escaping and then escaped once more as the body of
//    a JavaScript string literal, as it stands inside the page's push script. Writing this form
//    directly spares a second pass over the whole record on every push.
// Whoever needs the record as json reads the text back.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "engine/format.h"

namespace tarnwell {

enum class RecordForm { reply, script };

// A piece of a record written once and kept in both forms (a trend point, a log line, the case's
// own texts), to be copied into every record that shows it.
struct KeptText {
  std::string reply;
  std::string script;
  const std::string& in(RecordForm form) const { return form == RecordForm::reply ? reply : script; }
};

class RecordWriter {
 public:
  explicit RecordWriter(std::string& out, RecordForm form = RecordForm::reply) : _out(out), _form(form) {}

  RecordForm form() const { return _form; }

  RecordWriter& begin_object();
  RecordWriter& end_object();
  RecordWriter& begin_array();
  RecordWriter& end_array();
  // The key of the next value in the open object.
  RecordWriter& key(std::string_view k);

  // Values: in an array each is an element; in an object each follows its key.
  RecordWriter& null();
  RecordWriter& boolean(bool b);
  RecordWriter& integer(long long n);
  // As json_number: NaN as 0.0, an infinity as the largest double of its sign.
  RecordWriter& number(double x);
  // As json_whole: rounded ties to even, written as an integer.
  RecordWriter& whole(double x);
  RecordWriter& string(std::string_view s);
  RecordWriter& value(const json& v);
  // Text in this writer's form, taken as one value, or as members of the open object when it was
  // written as key and value pairs.
  RecordWriter& raw(std::string_view text);
  RecordWriter& raw(const KeptText& text) { return raw(text.in(_form)); }

  // key(k) then the value.
  RecordWriter& field(std::string_view k, bool b) { return key(k).boolean(b); }
  RecordWriter& field(std::string_view k, int n) { return key(k).integer(n); }
  RecordWriter& field(std::string_view k, long long n) { return key(k).integer(n); }
  RecordWriter& field(std::string_view k, double x) { return key(k).number(x); }
  RecordWriter& field(std::string_view k, const char* s) { return key(k).string(s); }
  RecordWriter& field(std::string_view k, std::string_view s) { return key(k).string(s); }
  RecordWriter& field(std::string_view k, const std::string& s) { return key(k).string(s); }
  RecordWriter& field(std::string_view k, const json& v) { return key(k).value(v); }
  RecordWriter& field(std::string_view k, std::nullptr_t) { return key(k).null(); }

  // A string's text in the reply form, as string() writes it.
  static std::string text_of(std::string_view s);

 private:
  void _separate() {
    if (_comma) _out.push_back(',');
    _comma = true;
  }
  void _escaped(std::string_view s);

  std::string& _out;
  const RecordForm _form;
  bool _comma = false;  // a value was written at this level: the next one needs a comma
};

// What `write(RecordWriter&)` writes, in both forms.
template <typename Fn>
KeptText kept_text(Fn&& write) {
  KeptText t;
  RecordWriter reply(t.reply, RecordForm::reply);
  write(reply);
  RecordWriter script(t.script, RecordForm::script);
  write(script);
  return t;
}

// A value written by `write(RecordWriter&)` as json.
template <typename Fn>
json written_json(Fn&& write) {
  std::string text;
  RecordWriter w(text);
  write(w);
  return json::parse(text);
}

// A record as its text in one of the two forms. Callers that need json read it back; those that
// send it on use the text as it is.
struct RecordText {
  std::string text;
  RecordForm form = RecordForm::reply;
  json to_json() const;
  operator json() const { return to_json(); }
};

// Receives a state record. A callback taking `const json&` gets the record read back from its text.
using PushFn = std::function<void(const RecordText&)>;

// The record (an object) with `"key":true` added as its last member, in the record's form.
RecordText with_true_member(const RecordText& record, std::string_view key);

// Appends reply-form text (valid UTF-8, as RecordWriter and dump with the replace handler write
// it) in the script form.
void append_script_form(std::string& out, std::string_view reply_text);

// The page's push script around a record in the script form.
std::string push_script_of_script_form(std::string_view script_text);

}  // namespace tarnwell
