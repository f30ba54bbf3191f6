#include "ui/forms/form_description.h"

#include <charconv>
#include <cstdio>
#include <map>
#include <set>

#include "graphics/exceptions.h"

namespace {

struct Token {
  enum Kind { Name, Integer, String, Punct, End };
  Kind kind = End;
  std::string_view source;  // the token as written
  std::string text;         // a name, or a string with its escapes undone
  std::int64_t integer = 0;
  int line = 0;
};

// Plain ASCII tests: the <cctype> ones follow the locale, which Qt sets from the environment.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }

// Deep enough for any menu; the limit keeps a broken file from exhausting the stack.
constexpr int kMaxDepth = 32;

// Splits the text into tokens on demand; one token of lookahead is enough.
class Lexer {
 public:
  Lexer(std::string_view text, const std::string& file_name) : text_(text), file_name_(file_name) {}

  [[noreturn]] void Fail(int line, const std::string& what) const {
    throw Exception(file_name_ + ":" + std::to_string(line) + ": " + what);
  }

  Token Next() {
    SkipBlanks();
    Token token;
    token.line = line_;
    if (pos_ == text_.size()) {
      // An error at the end belongs to the last line written, not the one after it.
      if (!text_.empty() && text_.back() == '\n') token.line = line_ - 1;
      return token;
    }
    const std::size_t start = pos_;
    const char c = text_[pos_];
    if (IsNameStart(c)) {
      ReadName(token);
    } else if (IsDigit(c) || c == '-') {
      ReadInteger(token);
    } else if (c == '"') {
      ReadString(token);
    } else if (c == '{' || c == '}' || c == ':' || c == '=') {
      token.kind = Token::Punct;
      ++pos_;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      if (byte > ' ' && byte < 0x7F) Fail(line_, std::string("unexpected character '") + c + "'");
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", byte);
      Fail(line_, std::string("unexpected byte ") + hex);
    }
    token.source = text_.substr(start, pos_ - start);
    return token;
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  // A name, or a dotted name such as Font.Height (no blanks around the dots).
  void ReadName(Token& token) {
    token.kind = Token::Name;
    const std::size_t start = pos_;
    for (;;) {
      while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
      if (pos_ == text_.size() || text_[pos_] != '.') break;
      ++pos_;
      if (pos_ == text_.size() || !IsNameStart(text_[pos_])) {
        const std::string found =
            pos_ == text_.size() ? "end of file" : "'" + std::string(1, text_[pos_]) + "'";
        Fail(line_, "expected a name after '" + std::string(text_.substr(start, pos_ - start)) +
                        "' but found " + found);
      }
    }
    token.text = text_.substr(start, pos_ - start);
  }

  void ReadInteger(Token& token) {
    token.kind = Token::Integer;
    const std::size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    // Take letters too, so that "12px" is one bad number rather than a number and a name.
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    const std::string_view number = text_.substr(start, pos_ - start);
    const char* first = number.data();
    const char* last = first + number.size();
    const auto [end, error] = std::from_chars(first, last, token.integer);
    if (error == std::errc::result_out_of_range)
      Fail(line_, "integer out of range: '" + std::string(number) + "'");
    if (error != std::errc() || end != last)
      Fail(line_, "invalid number '" + std::string(number) + "'");
    token.text = number;
  }

  // "..." on one line; only \" and \\ are escapes.
  void ReadString(Token& token) {
    token.kind = Token::String;
    ++pos_;
    for (;;) {
      if (pos_ == text_.size() || text_[pos_] == '\n') Fail(line_, "unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return;
      if (c == '\\') {
        if (pos_ == text_.size() || text_[pos_] == '\n') Fail(line_, "unterminated string");
        const char escaped = text_[pos_++];
        if (escaped != '"' && escaped != '\\')
          Fail(line_, std::string("unknown escape '\\") + escaped + "' in string");
        token.text += escaped;
      } else {
        token.text += c;
      }
    }
  }

  std::string_view text_;
  const std::string& file_name_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

//   description := 'form' object END
//   object      := NAME ':' NAME '{' member* '}'
//   member      := NAME '=' value | object
//   value       := INTEGER | STRING | NAME
class Parser {
 public:
  Parser(std::string_view text, const std::string& file_name) : lexer_(text, file_name) {
    Advance();
  }

  FormObject Description() {
    if (!(token_.kind == Token::Name && token_.text == "form")) Expected("'form'");
    Advance();
    if (token_.kind != Token::Name) Expected("a component name");
    const Token name = Take();
    FormObject form = Object(name);
    if (token_.kind != Token::End) Expected("end of file");
    return form;
  }

 private:
  // The rest of an object whose name has been read.
  FormObject Object(const Token& name, int depth = 0) {
    if (depth > kMaxDepth)
      lexer_.Fail(name.line, "components nested more than " + std::to_string(kMaxDepth) + " deep");
    FormObject object;
    object.line = name.line;
    object.name = PlainName(name, "a component name");
    CheckUnique(name);
    ExpectPunct(':');
    if (token_.kind != Token::Name) Expected("a class name");
    object.class_name = PlainName(Take(), "a class name");
    ExpectPunct('{');
    std::set<std::string> property_names;
    while (token_.kind == Token::Name) {
      const Token member = Take();
      if (IsPunct(':')) {
        object.children.push_back(Object(member, depth + 1));
        continue;
      }
      if (!IsPunct('=')) Expected("'=' or ':' after '" + member.text + "'");
      Advance();
      if (!property_names.insert(member.text).second)
        lexer_.Fail(member.line, "duplicate property '" + member.text + "'");
      object.properties.push_back({member.text, Value(), member.line});
    }
    ExpectPunct('}');
    return object;
  }

  FormValue Value() {
    FormValue value;
    switch (token_.kind) {
      case Token::Integer:
        value.kind = FormValue::Integer;
        value.integer = token_.integer;
        break;
      case Token::String:
        value.kind = FormValue::String;
        value.text = token_.text;
        break;
      case Token::Name:
        value.kind = FormValue::Identifier;
        value.text = PlainName(token_, "a value");
        break;
      default:
        Expected("a value");
    }
    Advance();
    return value;
  }

  // Dotted names address sub-properties, so only property names may have dots.
  std::string PlainName(const Token& name, const char* what) {
    if (name.text.find('.') != std::string::npos)
      lexer_.Fail(name.line, std::string("expected ") + what + " but found '" + name.text + "'");
    return name.text;
  }

  // Every component is owned by the form, so names are unique across nesting.
  void CheckUnique(const Token& name) {
    const auto [first, inserted] = component_lines_.emplace(name.text, name.line);
    if (!inserted)
      lexer_.Fail(name.line, "duplicate component '" + name.text + "' (first at line " +
                                 std::to_string(first->second) + ")");
  }

  void ExpectPunct(char c) {
    if (!IsPunct(c)) Expected(std::string("'") + c + "'");
    Advance();
  }

  bool IsPunct(char c) const {
    return token_.kind == Token::Punct && token_.source.size() == 1 && token_.source[0] == c;
  }

  [[noreturn]] void Expected(const std::string& what) {
    const std::string found =
        token_.kind == Token::End ? "end of file" : "'" + std::string(token_.source) + "'";
    lexer_.Fail(token_.line, "expected " + what + " but found " + found);
  }

  Token Take() {
    Token taken = std::move(token_);
    Advance();
    return taken;
  }
  void Advance() { token_ = lexer_.Next(); }

  Lexer lexer_;
  Token token_;
  std::map<std::string, int> component_lines_;
};

}  // namespace

FormObject ParseFormDescription(std::string_view text, const std::string& file_name) {
  return Parser(text, file_name).Description();
}
