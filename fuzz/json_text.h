// A reader of JSON text for the fuzz targets' checks, in one pass and without building any value:
// whether a text is one JSON value, and the outline of a top-level object.
//
// It accepts exactly the texts nlohmann's json::accept accepts (strict, no comments): RFC 8259
// with well-formed UTF-8 in strings, paired surrogate escapes, numbers that are finite as
// doubles, an optional UTF-8 byte order mark at the start, and anything after a NUL byte that
// follows the value ignored, as nlohmann takes a NUL for the end of its input. The targets check
// every record and every output line this way: reading each back with nlohmann's parser was a
// fifth of an input's time, most of it the lexer building each token's text. Its own branches
// get no coverage counters (fuzz/coverage_ignore.txt): they follow the bytes of the text checked,
// not the program's paths.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format.h"

namespace tarnwell::fuzz {

// What the reader found at the first level of a top-level object.
struct JsonMember {
  std::string name;  // the key, escapes decoded
  json::value_t kind = json::value_t::discarded;
  bool truth = false;        // a boolean member's value
  bool loaded_true = false;  // an object member has the member "loaded": true
};

class JsonText {
 public:
  // Whether `text` is one JSON value. When it is an object, `members()` lists its members.
  bool read(std::string_view text) {
    _s = text;
    _i = 0;
    _members.clear();
    _object_root = false;
    if (_s.size() >= 1 && static_cast<unsigned char>(_s[0]) == 0xEF) {
      if (_s.size() < 3 || static_cast<unsigned char>(_s[1]) != 0xBB || static_cast<unsigned char>(_s[2]) != 0xBF)
        return false;
      _i = 3;
    }
    _skip_space();
    if (!_top()) return false;
    _skip_space();
    return _i == _s.size() || _s[_i] == '\0';
  }

  // Whether the last text read was one JSON object, and its members in order.
  bool object_root() const { return _object_root; }
  const std::vector<JsonMember>& members() const { return _members; }
  const JsonMember* find(std::string_view name) const {
    for (const JsonMember& m : _members)
      if (m.name == name) return &m;
    return nullptr;
  }

 private:
  void _skip_space() {
    while (_i < _s.size() && (_s[_i] == ' ' || _s[_i] == '\t' || _s[_i] == '\n' || _s[_i] == '\r')) ++_i;
  }

  bool _literal(std::string_view word) {
    if (_s.substr(_i, word.size()) != word) return false;
    _i += word.size();
    return true;
  }

  // One value. `member`: the top-level object's member this value is, or is one level inside
  // (null elsewhere); `loaded`: the value is that of a key "loaded" one level inside it.
  bool _value(JsonMember* member, bool inside, bool loaded) {
    if (_i >= _s.size()) return false;
    json::value_t kind;
    switch (_s[_i]) {
      case '{':
        kind = json::value_t::object;
        if (!_object(member, inside)) return false;
        break;
      case '[':
        kind = json::value_t::array;
        if (!_array()) return false;
        break;
      case '"':
        kind = json::value_t::string;
        if (!_string(nullptr)) return false;
        break;
      case 't':
        kind = json::value_t::boolean;
        if (!_literal("true")) return false;
        if (member && !inside) member->truth = true;
        if (member && loaded) member->loaded_true = true;
        break;
      case 'f':
        kind = json::value_t::boolean;
        if (!_literal("false")) return false;
        break;
      case 'n':
        kind = json::value_t::null;
        if (!_literal("null")) return false;
        break;
      default:
        kind = json::value_t::number_float;
        if (!_number()) return false;
        break;
    }
    if (member && !inside) member->kind = kind;
    return true;
  }

  // The top-level value: an object lists its members.
  bool _top() {
    if (_i < _s.size() && _s[_i] == '{') {
      _object_root = true;
      return _object(nullptr, false, /*root=*/true);
    }
    return _value(nullptr, false, false);
  }

  // An object at _i. The root's members are listed; the members of an object that is a root's
  // member are looked at for "loaded"; deeper ones are only read.
  bool _object(JsonMember* member, bool inside, bool root = false) {
    ++_i;  // '{'
    _skip_space();
    if (_i < _s.size() && _s[_i] == '}') {
      ++_i;
      return true;
    }
    const bool look = member && !inside;  // this object is a root member's value
    std::string key;
    for (;;) {
      _skip_space();
      if (_i >= _s.size() || _s[_i] != '"') return false;
      JsonMember* next = nullptr;
      if (root) {
        next = &_members.emplace_back();
        if (!_string(&next->name)) return false;
      } else if (!_string(look ? &key : nullptr)) {
        return false;
      }
      _skip_space();
      if (_i >= _s.size() || _s[_i] != ':') return false;
      ++_i;
      _skip_space();
      bool ok = root ? _value(next, false, false)
                     : _value(look ? member : nullptr, true, look && key == "loaded");
      if (!ok) return false;
      _skip_space();
      if (_i >= _s.size()) return false;
      if (_s[_i] == ',') {
        ++_i;
        continue;
      }
      if (_s[_i] != '}') return false;
      ++_i;
      return true;
    }
  }

  bool _array() {
    ++_i;  // '['
    _skip_space();
    if (_i < _s.size() && _s[_i] == ']') {
      ++_i;
      return true;
    }
    for (;;) {
      _skip_space();
      if (!_value(nullptr, false, false)) return false;
      _skip_space();
      if (_i >= _s.size()) return false;
      if (_s[_i] == ',') {
        ++_i;
        continue;
      }
      if (_s[_i] != ']') return false;
      ++_i;
      return true;
    }
  }

  static int _hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Four hex digits after "\u" at _i; -1 when they are not.
  int _u4() {
    if (_s.size() - _i < 4) return -1;
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = _hex(_s[_i + k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    _i += 4;
    return v;
  }

  // A string at _i; its decoded text goes to `out` when given.
  bool _string(std::string* out) {
    ++_i;  // '"'
    size_t plain = _i;
    bool escaped = false;
    while (_i < _s.size()) {
      unsigned char c = static_cast<unsigned char>(_s[_i]);
      if (c == '"') {
        if (out && !escaped) out->assign(_s.substr(plain, _i - plain));
        else if (out) *out = json::parse(_s.substr(plain - 1, _i - plain + 2)).get<std::string>();
        ++_i;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        if (++_i >= _s.size()) return false;
        char e = _s[_i++];
        switch (e) {
          case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
          case 'u': {
            int u = _u4();
            if (u < 0 || (u >= 0xDC00 && u <= 0xDFFF)) return false;
            if (u >= 0xD800 && u <= 0xDBFF) {
              if (_s.size() - _i < 2 || _s[_i] != '\\' || _s[_i + 1] != 'u') return false;
              _i += 2;
              int low = _u4();
              if (low < 0xDC00 || low > 0xDFFF) return false;
            }
            break;
          }
          default: return false;
        }
        continue;
      }
      if (c < 0x80) {
        ++_i;
        continue;
      }
      if (!_utf8()) return false;
    }
    return false;
  }

  // One well-formed UTF-8 sequence of two to four bytes at _i.
  bool _utf8() {
    auto byte = [&](size_t k) { return _i + k < _s.size() ? static_cast<unsigned char>(_s[_i + k]) : 0; };
    auto cont = [&](size_t k, unsigned char lo, unsigned char hi) { return byte(k) >= lo && byte(k) <= hi; };
    unsigned char c = byte(0);
    size_t n;
    if (c >= 0xC2 && c <= 0xDF) n = cont(1, 0x80, 0xBF) ? 2 : 0;
    else if (c == 0xE0) n = cont(1, 0xA0, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) n = cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
    else if (c == 0xED) n = cont(1, 0x80, 0x9F) && cont(2, 0x80, 0xBF) ? 3 : 0;
    else if (c == 0xF0) n = cont(1, 0x90, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    else if (c >= 0xF1 && c <= 0xF3) n = cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    else if (c == 0xF4) n = cont(1, 0x80, 0x8F) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    else n = 0;
    _i += n;
    return n > 0;
  }

  // A number at _i: JSON's grammar, and finite as a double (nlohmann refuses one that is not).
  bool _number() {
    const size_t start = _i;
    auto digit = [&] { return _i < _s.size() && _s[_i] >= '0' && _s[_i] <= '9'; };
    if (_s[_i] == '-') ++_i;
    if (!digit()) return false;
    if (_s[_i] == '0') ++_i;
    else while (digit()) ++_i;
    const size_t int_digits = _i - start - (_s[start] == '-' ? 1 : 0);
    bool exponent = false;
    if (_i < _s.size() && _s[_i] == '.') {
      ++_i;
      if (!digit()) return false;
      while (digit()) ++_i;
    }
    if (_i < _s.size() && (_s[_i] == 'e' || _s[_i] == 'E')) {
      exponent = true;
      ++_i;
      if (_i < _s.size() && (_s[_i] == '+' || _s[_i] == '-')) ++_i;
      if (!digit()) return false;
      while (digit()) ++_i;
    }
    // Below 10^308 whatever its fraction: finite. Otherwise read it as nlohmann does.
    if (!exponent && int_digits <= 308) return true;
    std::string token(_s.substr(start, _i - start));
    double x = std::strtod(token.c_str(), nullptr);
    return x - x == 0;  // finite
  }

  std::string_view _s;
  size_t _i = 0;
  bool _object_root = false;
  std::vector<JsonMember> _members;
};

}  // namespace tarnwell::fuzz
