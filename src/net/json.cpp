/*
 * Reads one flat JSON object from text and writes JSON string literals. ParseJsonObject sets a
 * TReader on the text; Object drives the scan, and its helpers move the shared position past what
 * they accept. The value readers leave the reason for a failure in error_, which Object passes on
 * as the parse's Error, dropping the members read so far. The members own their text, so the input
 * need only live as long as the parse.
 */
#include "net/json.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Callers pass no surrogate and nothing above 0x10FFFF; Escape sees to both. The lead byte carries
// the length and the top bits, later bytes six bits each: 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence at s, 0 when it is not one.
size_t Utf8Length(std::string_view s) {
  // Unchecked access: s must hold at least one byte, and longer sequences are read only after the
  // size test below.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(i) & 0x3F);
  }
  // Smallest code point that needs n bytes, indexed by n. It refuses overlong forms: C0 80 decodes
  // to 0 with n = 2, which is under 0x80.
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool valid = cp >= kLeast[n] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
  return valid ? n : 0;
}

class TReader {
 public:
  explicit TReader(std::string_view text) : s_(text) {}

  TJsonParse Object(size_t maxMembers) {
    TJsonObject obj;
    Space();
    if (!Take('{')) return Fail("not a JSON object");
    Space();
    if (!Take('}')) {
      do {
        TJsonMember m;
        Space();
        // String returns false without a reason when the opening quote is missing, hence the
        // fallback text. A comma before '}' ends here too.
        if (!String(m.Name)) return Fail(error_.empty() ? "member name expected" : error_);
        Space();
        if (!Take(':')) return Fail("':' expected");
        Space();
        if (!Value(m.Value)) return Fail(error_);
        if (obj.Find(m.Name) != nullptr) return Fail("member \"" + m.Name + "\" twice");
        // Tested once a further member has been read, so exactly maxMembers are accepted and the
        // next one refuses the object. This also bounds the linear search for duplicates above.
        if (obj.Members.size() == maxMembers) return Fail("too many members");
        obj.Members.push_back(std::move(m));
        Space();
      } while (Take(','));
      if (!Take('}')) return Fail("',' or '}' expected");
    }
    Space();
    if (pos_ != s_.size()) return Fail("bytes after the object");
    return {std::move(obj), {}};
  }

 private:
  static TJsonParse Fail(std::string why) { return {std::nullopt, std::move(why)}; }

  bool Take(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool TakeWord(std::string_view w) {
    if (s_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }

  void Space() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }

  bool Error(const char* why) {
    error_ = why;
    return false;
  }

  // Looks at the first character to choose the reader. Text stays empty for null, so callers tell
  // null from an empty string by Kind.
  bool Value(TJsonValue& v) {
    if (pos_ >= s_.size()) return Error("value expected");
    const char c = s_[pos_];
    if (c == '"') {
      v.Kind = TJsonValue::jkString;
      return String(v.Text);
    }
    if (c == '-' || IsDigit(c)) {
      v.Kind = TJsonValue::jkNumber;
      return Number(v.Text);
    }
    for (const char* word : {"true", "false"}) {
      // Only the prefix is compared. In "truex" the word is taken, and the 'x' then fails Object's
      // test for ',' or '}'.
      if (TakeWord(word)) {
        v.Kind = TJsonValue::jkBool;
        v.Text = word;
        return true;
      }
    }
    if (TakeWord("null")) {
      v.Kind = TJsonValue::jkNull;
      return true;
    }
    return Error(c == '{' || c == '[' ? "only plain values are taken" : "value expected");
  }

  bool Digits() {
    const size_t start = pos_;
    while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    return pos_ > start;
  }

  // Checks the grammar and keeps the literal as written, without converting it. Size and precision
  // therefore play no part here; Integer applies the int64 range later.
  bool Number(std::string& out) {
    const size_t start = pos_;
    Take('-');
    if (Take('0')) {
      // JSON allows a 0 only alone before the fraction or exponent: "0.5" passes, "05" does not.
      if (pos_ < s_.size() && IsDigit(s_[pos_])) return Error("number with a leading zero");
    } else if (!Digits()) {
      return Error("number expected");
    }
    if (Take('.') && !Digits()) return Error("digits expected after '.'");
    if (Take('e') || Take('E')) {
      if (!Take('+')) Take('-');
      if (!Digits()) return Error("digits expected in the exponent");
    }
    out.assign(s_.substr(start, pos_ - start));
    return true;
  }

  bool Hex4(uint32_t& v) {
    if (s_.size() - pos_ < 4) return false;
    const char* first = s_.data() + pos_;
    // from_chars stops at the first character that is no hex digit, so the end test is what
    // demands four: "12G4" stops after two. A sign is not taken either, as v is unsigned.
    const auto [end, ec] = std::from_chars(first, first + 4, v, 16);
    if (ec != std::errc() || end != first + 4) return false;
    pos_ += 4;
    return true;
  }

  bool Escape(std::string& out) {
    // The two tables run in parallel: the character at index k of kFrom stands for the one at
    // index k of kTo.
    static constexpr std::string_view kFrom = "\"\\/bfnrt";
    static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
    if (pos_ >= s_.size()) return Error("unfinished string");
    const size_t k = kFrom.find(s_[pos_]);
    if (k != std::string_view::npos) {
      out += kTo[k];
      ++pos_;
      return true;
    }
    uint32_t cp = 0;
    if (!Take('u') || !Hex4(cp)) return Error("bad escape in a string");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = 0;
      if (!TakeWord("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF)
        return Error("bad surrogate pair in a string");
      // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return Error("bad surrogate pair in a string");
    }
    AppendUtf8(out, cp);
    return true;
  }

  bool String(std::string& out) {
    if (!Take('"')) return false;
    out.clear();
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      // The cast matters where char is signed: bytes from 0x80 on would otherwise be negative and
      // pass for control characters.
      if (static_cast<unsigned char>(c) < 0x20) return Error("control character in a string");
      if (c == '\\') {
        ++pos_;
        if (!Escape(out)) return false;
        continue;
      }
      const size_t n = Utf8Length(s_.substr(pos_));
      if (n == 0) return Error("string is not UTF-8");
      out.append(s_.substr(pos_, n));
      pos_ += n;
    }
    return Error("unfinished string");
  }

  std::string_view s_;
  // Never passes s_.size(); the subtraction in Hex4 and the substr calls depend on that.
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

const TJsonValue* TJsonObject::Find(std::string_view name) const {
  const auto it = std::find_if(Members.begin(), Members.end(),
                               [&](const TJsonMember& m) { return m.Name == name; });
  return it == Members.end() ? nullptr : &it->Value;
}

std::optional<std::string> TJsonObject::String(std::string_view name) const {
  const TJsonValue* v = Find(name);
  if (v == nullptr || v->Kind != TJsonValue::jkString) return std::nullopt;
  return v->Text;
}

std::optional<int64_t> TJsonObject::Integer(std::string_view name) const {
  const TJsonValue* v = Find(name);
  if (v == nullptr || v->Kind != TJsonValue::jkNumber) return std::nullopt;
  int64_t n = 0;
  const char* end = v->Text.data() + v->Text.size();
  const auto [stop, ec] = std::from_chars(v->Text.data(), end, n);
  // The whole literal has to be used up: "1.0" and "1e3" stop early and give nothing, as does
  // 9223372036854775808, which is out of range.
  if (ec != std::errc() || stop != end) return std::nullopt;
  return n;
}

TJsonParse ParseJsonObject(std::string_view text, size_t maxMembers) {
  return TReader(text).Object(maxMembers);
}

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      // Bytes from 0x80 on are copied unchecked, so the literal is valid UTF-8 only if s is.
      out += c;
    }
  }
  out += '"';
}
