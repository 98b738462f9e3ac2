/*
 * Builds JSON by appending to a string the caller owns, with no tree in between. One flag decides
 * about commas: opening a container or writing a key clears it, and a finished value or container
 * sets it, so nesting needs no stack. Calls must therefore come in the order of the document, a
 * key before its value and each begin matched by its end. Strings pass through one escaping
 * routine that writes either form. The functions at the end work on finished text: they read it
 * back, add a member, change its form or wrap it in a script.
 */
#include "engine/record_writer.h"

#include <cfloat>
#include <cmath>

#include <fmt/format.h>

namespace tarnwell {

namespace {

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when it is not one.
size_t utf8_length(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  // The size check comes first, so a sequence cut off by the end of the text counts as malformed
  // and nothing past the end is read.
  auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < s.size() && at(k) >= lo && at(k) <= hi;
  };
  unsigned char c = at(i);
  if (c < 0x80) return 1;
  // Lead bytes C0 and C1 are left out because they could only spell ASCII in two bytes, an
  // overlong form UTF-8 forbids.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  // After E0 the second byte starts at A0, which shuts out overlong forms; F0 with 90 below does
  // the same for four bytes.
  if (c == 0xE0) return cont(i + 1, 0xA0) && cont(i + 2) ? 3 : 0;
  // After ED the second byte stops at 9F, because A0 and up would encode the surrogates D800 to
  // DFFF.
  if (c == 0xED) return cont(i + 1, 0x80, 0x9F) && cont(i + 2) ? 3 : 0;
  if (c >= 0xE1 && c <= 0xEF) return cont(i + 1) && cont(i + 2) ? 3 : 0;
  if (c == 0xF0) return cont(i + 1, 0x90) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  // After F4 the second byte stops at 8F, which ends the range at U+10FFFF.
  if (c == 0xF4) return cont(i + 1, 0x80, 0x8F) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  return 0;
}

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly four hex digits, so a code above FFFF must be split by the caller. `backslash` is
// one backslash for the reply form and two for the script form.
void append_u_escape(std::string& out, unsigned code, std::string_view backslash) {
  out += backslash;
  out.push_back('u');
  out.push_back(kHex[(code >> 12) & 0xF]);
  out.push_back(kHex[(code >> 8) & 0xF]);
  out.push_back(kHex[(code >> 4) & 0xF]);
  out.push_back(kHex[code & 0xF]);
}

}  // namespace

RecordWriter& RecordWriter::begin_object() {
  _separate();
  _out.push_back('{');
  _comma = false;
  return *this;
}

RecordWriter& RecordWriter::end_object() {
  _out.push_back('}');
  // The closed object is itself a value of the level around it, so whatever follows there needs a
  // comma.
  _comma = true;
  return *this;
}

RecordWriter& RecordWriter::begin_array() {
  _separate();
  _out.push_back('[');
  _comma = false;
  return *this;
}

RecordWriter& RecordWriter::end_array() {
  _out.push_back(']');
  _comma = true;
  return *this;
}

RecordWriter& RecordWriter::key(std::string_view k) {
  _separate();
  _escaped(k);
  _out.push_back(':');
  // Cleared so that the value does not put a comma after the colon; writing the value sets the
  // flag again.
  _comma = false;
  return *this;
}

RecordWriter& RecordWriter::null() {
  _separate();
  _out.append(std::string_view("null"));
  return *this;
}

RecordWriter& RecordWriter::boolean(bool b) {
  _separate();
  _out.append(b ? std::string_view("true") : std::string_view("false"));
  return *this;
}

RecordWriter& RecordWriter::integer(long long n) {
  _separate();
  fmt::format_int text(n);
  _out.append(text.data(), text.size());
  return *this;
}

RecordWriter& RecordWriter::number(double x) {
  // JSON has no spelling for NaN or infinity, so both are replaced before any digit is written.
  if (std::isnan(x)) x = 0.0;
  else if (std::isinf(x)) x = x > 0 ? DBL_MAX : -DBL_MAX;
  _separate();
  // The same digits as dump: nlohmann's own shortest round-trip form.
  char buf[64];
  // to_chars writes no terminating zero; the length comes from the end pointer it returns.
  char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, x);
  _out.append(buf, static_cast<size_t>(end - buf));
  return *this;
}

// Qualified because the member of the same name hides the free function that does the rounding.
RecordWriter& RecordWriter::whole(double x) { return integer(tarnwell::whole(x)); }

RecordWriter& RecordWriter::string(std::string_view s) {
  _separate();
  _escaped(s);
  return *this;
}

RecordWriter& RecordWriter::value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return null();
    case json::value_t::boolean: return boolean(v.get<bool>());
    case json::value_t::string: return string(v.get_ref<const std::string&>());
    case json::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) key(it.key()).value(it.value());
      return end_object();
    case json::value_t::array:
      begin_array();
      for (const json& e : v) value(e);
      return end_array();
    default:
      // Numbers land here, and their ASCII text is the same in both forms. A NaN held in a json
      // value comes out as null, as dump writes it, and not as the 0.0 of number().
      return raw(v.dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

std::string RecordWriter::text_of(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  RecordWriter(out).string(s);
  return out;
}

RecordWriter& RecordWriter::raw(std::string_view text) {
  _separate();
  _out += text;
  return *this;
}

void RecordWriter::_escaped(std::string_view s) {
  if (_form == RecordForm::script) {
    bool plain = true;
    for (char ch : s) {
      unsigned char c = static_cast<unsigned char>(ch);
      // A character counts as plain only if neither layer of escaping would change it, so the
      // common short key or label is copied in one piece: HR becomes \"HR\".
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
        plain = false;
        break;
      }
    }
    if (plain) {
      _out.append(std::string_view("\\\""));
      _out += s;
      _out.append(std::string_view("\\\""));
    } else {
      // text_of already supplies the quotes, and they are escaped along with the rest, so none are
      // added here.
      append_script_form(_out, text_of(s));
    }
    return;
  }
  // Remembers where this string began, so that everything written for it can be dropped if a
  // malformed byte turns up later.
  const size_t start = _out.size();
  _out.push_back('"');
  size_t plain = 0;  // start of the run not yet copied
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t n = utf8_length(s, i);
      if (n == 0) {
        // Bytes that are not UTF-8 are replaced exactly as dump replaces them.
        _out.resize(start);
        _out += json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
        return;
      }
      i += n;
      continue;
    }
    _out.append(s.data() + plain, i - plain);
    switch (c) {
      case '"': _out.append(std::string_view("\\\"")); break;
      case '\\': _out.append(std::string_view("\\\\")); break;
      case '\b': _out.append(std::string_view("\\b")); break;
      case '\t': _out.append(std::string_view("\\t")); break;
      case '\n': _out.append(std::string_view("\\n")); break;
      case '\f': _out.append(std::string_view("\\f")); break;
      case '\r': _out.append(std::string_view("\\r")); break;
      default: append_u_escape(_out, c, "\\"); break;
    }
    plain = ++i;
  }
  _out.append(s.data() + plain, s.size() - plain);
  _out.push_back('"');
}

json RecordText::to_json() const {
  if (form == RecordForm::reply) return json::parse(text);
  // The first parse, with quotes put around the text, undoes the string-literal layer and yields
  // the reply text; the second reads the record itself. Malformed text makes parse throw.
  return json::parse(json::parse("\"" + text + "\"").get<std::string>());
}

// Cuts off the closing brace and writes it again after the new member, so the text must end with
// that brace and have nothing after it. The key is copied without escaping and must not need any.
// With key "k", {"a":1} becomes {"a":1,"k":true}.
RecordText with_true_member(const RecordText& record, std::string_view key) {
  const std::string_view text = record.text;
  const std::string_view quote = record.form == RecordForm::reply ? "\"" : "\\\"";
  RecordText out{{}, record.form};
  out.text.reserve(text.size() + key.size() + 16);
  out.text.append(text.substr(0, text.size() - 1));
  // An empty object is the two characters {} and takes no comma before its first member.
  if (text.size() > 2) out.text.push_back(',');
  out.text += quote;
  out.text += key;
  out.text += quote;
  out.text += ":true}";
  return out;
}

void append_script_form(std::string& out, std::string_view text) {
  size_t plain = 0;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text.data() + plain, i - plain);
    // The record's own escapes gain a second backslash inside the string literal; a character
    // outside ASCII (and DEL) becomes the \u escape of the ASCII record, its backslash doubled.
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      i += 1;
    } else if (c < 0x80) {
      append_u_escape(out, c, "\\\\");
      i += 1;
    } else {
      size_t n = utf8_length(text, i);
      // Keeps the payload bits of the lead byte: five, four or three for a sequence of two, three
      // or four bytes. Each following byte then adds six.
      unsigned code = n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : n == 4 ? (c & 0x07u) : 0xFFFDu;
      if (n == 0) n = 1;  // not reached for UTF-8 text; keeps the walk moving
      for (size_t k = 1; k < n; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
      if (code > 0xFFFF) {
        // Codes above FFFF need a surrogate pair. D7C0 is D800 less 40 hex, which takes off the
        // 10000 hex offset in the same sum. U+1F600 gives D7C0 + 7D = D83D, then DC00 + 200 =
        // DE00.
        append_u_escape(out, 0xD7C0u + (code >> 10), "\\\\");
        append_u_escape(out, 0xDC00u + (code & 0x3FFu), "\\\\");
      } else {
        append_u_escape(out, code, "\\\\");
      }
      i += n;
    }
    plain = i;
  }
  out.append(text.data() + plain, text.size() - plain);
}

// The text must already be in the script form, since it goes between the quotes of the literal
// unchanged; reply text would end the literal at its first quote.
std::string push_script_of_script_form(std::string_view script_text) {
  static constexpr std::string_view kHead = "window.onEngineTick(JSON.parse(\"";
  static constexpr std::string_view kTail = "\"))";
  std::string out;
  out.reserve(kHead.size() + script_text.size() + kTail.size());
  out += kHead;
  out += script_text;
  out += kTail;
  return out;
}

}  // namespace tarnwell
