// The JSON this program exchanges: one object of scalar members. The reader
// takes outside input and refuses anything else (arrays, nested objects,
// duplicate names, bytes after the object) with a reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TJsonValue {
  enum TKind { jkString, jkNumber, jkBool, jkNull };
  TKind Kind = jkNull;
  // A string's decoded UTF-8, a number's literal, "true" or "false".
  std::string Text;
};

struct TJsonMember {
  std::string Name;
  TJsonValue Value;
};

class TJsonObject {
 public:
  std::vector<TJsonMember> Members;

  const TJsonValue* Find(std::string_view name) const;
  // The member as a string, or nothing when missing or of another kind.
  std::optional<std::string> String(std::string_view name) const;
  // A whole number without fraction or exponent, within int64.
  std::optional<int64_t> Integer(std::string_view name) const;
};

struct TJsonParse {
  std::optional<TJsonObject> Object;
  std::string Error;  // why not, when Object is empty
};

// At most maxMembers members; a longer object is refused as a whole.
TJsonParse ParseJsonObject(std::string_view text, size_t maxMembers = 32);

// Appends a string literal, quotes and escapes included.
void AppendJsonString(std::string& out, std::string_view s);
