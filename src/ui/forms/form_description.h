// The text of a form description, parsed into a tree. Format:
//
//   # comment to end of line
//   form Form1 : TForm1 {
//     Left = 384                 integer (may be negative)
//     Caption = "Form1"          string; \" and \\ escape
//     Color = clBtnFace          identifier: a constant, a component or a handler
//     Font.Height = -11          dotted property names address sub-properties
//     Image1 : TImage {          a component, owned by the form
//       ...                      components nest (menu items under menu items)
//     }
//   }
//
// Syntax errors throw Exception("<file>:<line>: <what>").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct FormValue {
  enum Kind { Integer, String, Identifier };
  Kind kind = Integer;
  std::int64_t integer = 0;
  std::string text;  // String and Identifier
};

struct FormProperty {
  std::string name;
  FormValue value;
  int line = 0;
};

struct FormObject {
  std::string name;
  std::string class_name;
  int line = 0;
  std::vector<FormProperty> properties;
  std::vector<FormObject> children;
};

// Parses a whole description; the top object is the form itself.
FormObject ParseFormDescription(std::string_view text, const std::string& file_name);
