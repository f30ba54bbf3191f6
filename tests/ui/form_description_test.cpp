/*
 * Tests ParseFormDescription by turning its result into text and comparing that with an expected
 * string. Dump flattens a parsed tree to one line, and ParseError gives either an error's message
 * or such a dump, so the good and the bad inputs can both live in tables of strings. Separate
 * tests cover what a table row shows poorly: the nesting limit, the line numbers kept in the tree,
 * and the file name in messages. The last test parses the form files in the source tree and
 * compares their whole content.
 */
#include "ui/forms/form_description.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "graphics/exceptions.h"

namespace {

// The tree in one line: integers bare, strings quoted (escapes redone),
// identifiers as <name>, so that a value's kind is part of the comparison.
std::string Dump(const FormObject& object) {
  // Class names are written as parsed, so a case can use made-up ones such as TF.
  std::string out = object.name + ":" + object.class_name + "{";
  // Properties and children are separate lists, so all properties come out ahead of the children:
  // a form written as A = 1, M : TMainMenu {...}, Z = 2 dumps as A, Z, then M. Order within each
  // list is kept.
  for (const FormProperty& property : object.properties) {
    out += property.name + "=";
    // There is no default branch: a kind without a case here would leave nothing after the equals
    // sign, so a new kind needs its own mark.
    switch (property.value.kind) {
      case FormValue::Integer:
        out += std::to_string(property.value.integer);
        break;
      case FormValue::String:
        out += '"';
        for (const char c : property.value.text) {
          if (c == '"' || c == '\\') out += '\\';
          out += c;
        }
        out += '"';
        break;
      case FormValue::Identifier:
        out += "<" + property.value.text + ">";
        break;
    }
    out += ";";
  }
  // Children get no separator; the closing brace ends each one. The recursion goes as deep as the
  // tree, which the parser limits.
  for (const FormObject& child : object.children) out += Dump(child);
  return out + "}";
}

// The text is a whole description, and the tree is exactly what Dump returns for it, with a
// semicolon after each property and none after a child.
struct GoodCase {
  const char* name;
  const char* text;
  const char* tree;
};

// Integers are compared by value, since Dump prints the parsed number: 007 gives 7 and -0 gives 0.
// The limits are those of a signed 64-bit integer, and both ends must be accepted. A # starts a
// comment that runs to the end of the line, except inside a string. Property names need to be
// unique only within one object, so A may appear in both F and its child C.
const GoodCase kGoodCases[] = {
    {"empty form", "form F : TF {}", "F:TF{}"},
    {"blanks are free", "form\tF:TF{\r\nA=1 B=2}", "F:TF{A=1;B=2;}"},
    {"integers", "form F : TF { A = 0 B = 007 C = -11 D = -0 }", "F:TF{A=0;B=7;C=-11;D=0;}"},
    {"integer limits", "form F : TF { Max = 9223372036854775807 Min = -9223372036854775808 }",
     "F:TF{Max=9223372036854775807;Min=-9223372036854775808;}"},
    {"strings", R"(form F : TF { A = "Form1" B = "" C = " Algorithm: Gray color " })",
     R"(F:TF{A="Form1";B="";C=" Algorithm: Gray color ";})"},
    {"escapes", R"(form F : TF { A = "say \"hi\"" B = "C:\\dir\\" C = "\\\"" })",
     R"(F:TF{A="say \"hi\"";B="C:\\dir\\";C="\\\"";})"},
    {"string keeps comment marks and braces", R"(form F : TF { A = "# {not} = a comment" })",
     R"(F:TF{A="# {not} = a comment";})"},
    {"identifiers", "form F : TF { Color = clBtnFace OnClick = Bmp1Click Flag = true }",
     "F:TF{Color=<clBtnFace>;OnClick=<Bmp1Click>;Flag=<true>;}"},
    {"names with digits and underscores", "form F_1 : T_F2 { _a9 = x_1 }", "F_1:T_F2{_a9=<x_1>;}"},
    {"dotted property names", "form F : TF { Font.Height = -11 Font.Style.Bold = yes }",
     "F:TF{Font.Height=-11;Font.Style.Bold=<yes>;}"},
    {"comments", "# top\nform F : TF { # after brace\n  A = 1 # after value\n# B = 2\n}\n# end",
     "F:TF{A=1;}"},
    {"nesting keeps order",
     "form F : TF { A = 1 M : TMainMenu { O : TMenuItem { B : TMenuItem { Caption = \"*.Bmp\" } } }"
     " Z = 2 L : TLabel {} }",
     "F:TF{A=1;Z=2;M:TMainMenu{O:TMenuItem{B:TMenuItem{Caption=\"*.Bmp\";}}}L:TLabel{}}"},
    {"'form' is only a keyword at the top", "form F : TF { form : TX { form = form } }",
     "F:TF{form:TX{form=<form>;}}"},
    {"same property name in different objects", "form F : TF { A = 1 C : TC { A = 2 } }",
     "F:TF{A=1;C:TC{A=2;}}"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GoodCase. A failure then shows the case's name in place of the struct's raw bytes.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class GoodDescription : public ::testing::TestWithParam<GoodCase> {};

// An exception from the parser also fails the case, since nothing here catches it.
TEST_P(GoodDescription, ParsesToTree) {
  EXPECT_EQ(Dump(ParseFormDescription(GetParam().text, "t.form")), GetParam().tree);
}

// No name generator is given, so GoogleTest numbers the cases from 0, as in
// Table/GoodDescription.ParsesToTree/0. A row inserted in the middle shifts the numbers after it,
// which matters to anyone filtering by number.
INSTANTIATE_TEST_SUITE_P(Table, GoodDescription, ::testing::ValuesIn(kGoodCases));

// The message is the complete text, with file name and line, so rewording an error in the parser
// means changing its rows here.
struct BadCase {
  const char* name;
  const char* text;
  const char* message;
};

const BadCase kBadCases[] = {
    {"empty input", "", "t.form:1: expected 'form' but found end of file"},
    {"only a comment", "# only a comment\n", "t.form:1: expected 'form' but found end of file"},
    {"no form keyword", "\n\nF : TF {}", "t.form:3: expected 'form' but found 'F'"},
    {"no form name", "form : TF {}", "t.form:1: expected a component name but found ':'"},
    {"no colon", "form F TF {}", "t.form:1: expected ':' but found 'TF'"},
    {"no class name", "form F : {}", "t.form:1: expected a class name but found '{'"},
    {"no opening brace", "form F : TF\n}", "t.form:2: expected '{' but found '}'"},
    {"no closing brace", "form F : TF {\n  A = 1\n",
     "t.form:2: expected '}' but found end of file"},
    {"member starting with a number", "form F : TF {\n  A = 1\n  7 = 2\n}",
     "t.form:3: expected '}' but found '7'"},
    {"unclosed child", "form F : TF {\n  Image1 : TImage {\n  Left = 1\n}\n",
     "t.form:4: expected '}' but found end of file"},
    {"property without equals", "form F : TF {\n  Left 1\n}",
     "t.form:2: expected '=' or ':' after 'Left' but found '1'"},
    {"property without value", "form F : TF {\n  Left =\n}",
     "t.form:3: expected a value but found '}'"},
    {"two equals signs", "form F : TF {\n  Left = = 1\n}",
     "t.form:2: expected a value but found '='"},
    {"text after the form", "form F : TF {}\nextra",
     "t.form:2: expected end of file but found 'extra'"},
    {"brace after the form", "form F : TF {}\n}", "t.form:2: expected end of file but found '}'"},
    // Names and dots.
    {"dot before equals", "form F : TF {\n  Font.= 1\n}",
     "t.form:2: expected a name after 'Font.' but found '='"},
    {"dot before digit", "form F : TF {\n  Font.2 = 1\n}",
     "t.form:2: expected a name after 'Font.' but found '2'"},
    {"leading dot", "form F : TF {\n  .A = 1\n}", "t.form:2: unexpected character '.'"},
    {"dotted component name", "form F : TF {\n  A.B : TImage {}\n}",
     "t.form:2: expected a component name but found 'A.B'"},
    {"dotted class name", "form F : TF {\n  A : T.Image {}\n}",
     "t.form:2: expected a class name but found 'T.Image'"},
    {"dotted value", "form F : TF {\n  A = x.y\n}", "t.form:2: expected a value but found 'x.y'"},
    // Numbers.
    {"number with letters", "form F : TF {\n  A = 12px\n}", "t.form:2: invalid number '12px'"},
    {"lone minus", "form F : TF {\n  A = -\n}", "t.form:2: invalid number '-'"},
    {"minus apart from digits", "form F : TF {\n  A = - 1\n}", "t.form:2: invalid number '-'"},
    {"integer above range", "form F : TF {\n  A = 9223372036854775808\n}",
     "t.form:2: integer out of range: '9223372036854775808'"},
    {"integer below range", "form F : TF {\n  A = -9223372036854775809\n}",
     "t.form:2: integer out of range: '-9223372036854775809'"},
    // Strings.
    {"string across lines", "form F : TF {\n  A = \"open\n}", "t.form:2: unterminated string"},
    {"string cut by end", "form F : TF {\n  A = \"open", "t.form:2: unterminated string"},
    {"escape cut by end", "form F : TF {\n  A = \"ends in \\", "t.form:2: unterminated string"},
    {"unknown escape", "form F : TF {\n  A = \"a\\nb\"\n}",
     "t.form:2: unknown escape '\\n' in string"},
    // Stray characters.
    {"semicolon", "form F : TF {\n  A = 1;\n}", "t.form:2: unexpected character ';'"},
    {"single quotes", "form F : TF {\n  A = 'x'\n}", "t.form:2: unexpected character '''"},
    {"control byte", "form F : TF {\n  \x01\n}", "t.form:2: unexpected byte 0x01"},
    {"non-ASCII name", "form F : TF {\n  \xC3\xA9 = 1\n}", "t.form:2: unexpected byte 0xC3"},
    // Duplicates would make the binding pick one silently.
    {"duplicate property", "form F : TF {\n  A = 1\n  A = 2\n}",
     "t.form:3: duplicate property 'A'"},
    {"duplicate nested component",
     "form F : TF {\n  I : TImage {}\n  M : TMenu {\n    I : TItem {}\n  }\n}",
     "t.form:4: duplicate component 'I' (first at line 2)"},
    {"component named like the form", "form F : TF {\n  F : TImage {}\n}",
     "t.form:2: duplicate component 'F' (first at line 1)"},
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// The message of the error, or what was parsed when there was none.
std::string ParseError(const std::string& text, const std::string& file_name = "t.form") {
  try {
    // Expected messages start with a file name, so this prefix cannot match one by chance. Input
    // that wrongly parses fails the comparison and shows its tree.
    return "parsed as " + Dump(ParseFormDescription(text, file_name));
  } catch (const Exception& e) {
    // Only the program's own Exception is turned into text; an exception of another type passes
    // through and fails the test.
    return e.Message();
  }
}

class BadDescription : public ::testing::TestWithParam<BadCase> {};

// Equality, not a search for a part of the message, so a wrong line number fails as surely as
// wrong wording.
TEST_P(BadDescription, ThrowsWithFileAndLine) {
  EXPECT_EQ(ParseError(GetParam().text), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Table, BadDescription, ::testing::ValuesIn(kBadCases));

// Components nest as deep as the limit, and one more level is an error rather
// than a recursion without bound.
TEST(FormDescription, LimitsNesting) {
  const auto nested = [](int depth) {
    std::string text = "form F : TF {\n";
    for (int i = 1; i <= depth; ++i) text += "C" + std::to_string(i) + " : TC {\n";
    return text + std::string(depth + 1, '}');
  };
  // The form itself does not count towards the limit: 32 components below it still parse.
  const FormObject form = ParseFormDescription(nested(32), "t.form");
  // Each object here has at most one child, so following the first child reaches the bottom. The
  // pointer refers into form, which has to outlive it.
  const FormObject* deepest = &form;
  while (!deepest->children.empty()) deepest = &deepest->children[0];
  EXPECT_EQ(deepest->name, "C32");
  EXPECT_EQ(ParseError(nested(33)), "t.form:34: components nested more than 32 deep");
}

TEST(FormDescription, RecordsLines) {
  const FormObject form = ParseFormDescription(
      "# header\nform F : TF {\n  A = 1\n\n  B : TB {\n    C = \"x\"\n  }\n}\n", "t.form");
  EXPECT_EQ(form.line, 2);
  // The size checks are ASSERTs because the indexing after them would run past the end of a
  // shorter list.
  ASSERT_EQ(form.properties.size(), 1u);
  EXPECT_EQ(form.properties[0].line, 3);
  ASSERT_EQ(form.children.size(), 1u);
  EXPECT_EQ(form.children[0].line, 5);
  ASSERT_EQ(form.children[0].properties.size(), 1u);
  EXPECT_EQ(form.children[0].properties[0].line, 6);
}

TEST(FormDescription, ErrorNamesTheGivenFile) {
  // The name is used as given, with no path added or extension changed.
  EXPECT_EQ(ParseError("form F : TF {", "unit1.form"),
            "unit1.form:1: expected '}' but found end of file");
}

// Reads a file below the source directory, which the build supplies as a string macro. Binary mode
// keeps line ends as they are on disk. A file that cannot be opened yields empty text, so the
// parser then complains of finding end of file where it expected 'form'.
std::string ReadSource(const std::string& path) {
  std::ifstream in(std::string(GRAYPEEL_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The descriptions the program ships with.
TEST(FormDescription, ParsesTheProgramsForms) {
  // The expected text covers every property in the file, so an edit to a form file, even a moved
  // control, needs the same edit here. The second argument only labels errors; the path to read
  // goes to ReadSource. The ellipses in the menu captions must survive parsing unchanged, although
  // a non-ASCII byte outside a string is an error.
  const FormObject form1 = ParseFormDescription(ReadSource("src/app/unit1.form"), "unit1.form");
  EXPECT_EQ(
      Dump(form1),
      "Form1:TForm1{Left=384;Top=170;Width=870;Height=640;Caption=\"Form1\";"
      "Color=<clBtnFace>;Font.Name=\"MS Sans Serif\";Font.Height=-11;"
      "Font.Color=<clWindowText>;Menu=<MainMenu1>;PixelsPerInch=96;TextHeight=13;"
      "Image1:TImage{Left=56;Top=48;Width=105;Height=105;}"
      "Image2:TImage{Left=176;Top=48;Width=105;Height=105;OnMouseDown=<Image2MouseDown>;"
      "OnMouseMove=<Image2MouseMove>;OnMouseUp=<Image2MouseUp>;}"
      "Label1:TLabel{Left=176;Top=160;Width=32;Height=13;Caption=\"Label1\";}"
      "MainMenu1:TMainMenu{Open1:TMenuItem{Caption=\"Open\";"
      "Bmp1:TMenuItem{Caption=\"*.Bmp\";OnClick=<Bmp1Click>;}}"
      "Picture1:TMenuItem{MarkedCaption=\"&Picture\";"
      "OpenPicture1:TMenuItem{MarkedCaption=\"&Open picture\u2026\";ShortCut=\"Ctrl+O\";"
      "OnClick=<OpenPicture1Click>;}"
      "PictureInformation1:TMenuItem{MarkedCaption=\"Picture &information\u2026\";"
      "ShortCut=\"Ctrl+I\";OnClick=<PictureInformation1Click>;}}"
      "View1:TMenuItem{MarkedCaption=\"&View\";"
      "ZoomIn1:TMenuItem{MarkedCaption=\"Zoom "
      "&in\";ShortCut=\"Ctrl++|Ctrl+=\";OnClick=<ZoomIn1Click>;}"
      "ZoomOut1:TMenuItem{MarkedCaption=\"Zoom &out\";ShortCut=\"Ctrl+-\";OnClick=<ZoomOut1Click>;}"
      "BestFit1:TMenuItem{MarkedCaption=\"Best &fit\";ShortCut=\"Ctrl+0\";OnClick=<BestFit1Click>;}"
      "ActualSize1:TMenuItem{MarkedCaption=\"&100 %\";ShortCut=\"Ctrl+1\";"
      "OnClick=<ActualSize1Click>;}"
      "TearOff1:TMenuItem{MarkedCaption=\"&Tear off\";ShortCut=\"Ctrl+T\";OnClick=<TearOff1Click>;}"
      "ZoomShown1:TMenuItem{Caption=\"Zoom: 100 %\";Enabled=<false>;}}}"
      "OpenPictureDialog1:TOpenPictureDialog{}}");

  // FormStyle and OnPaint hold identifiers, hence the angle brackets; the same words in quotes
  // would be strings and fail the comparison.
  const FormObject form2 = ParseFormDescription(ReadSource("src/app/unit2.form"), "unit2.form");
  EXPECT_EQ(Dump(form2),
            "Form2:TForm2{Left=307;Top=216;Width=204;Height=236;Caption=\"Form2\";"
            "Color=<clBtnFace>;Font.Name=\"MS Sans Serif\";Font.Height=-11;"
            "Font.Color=<clWindowText>;FormStyle=<fsStayOnTop>;OnPaint=<FormPaint>;"
            "PixelsPerInch=96;TextHeight=13;"
            "Image1:TImage{Left=0;Top=0;Width=105;Height=105;}}");

  // Memo1 and Copy1 are siblings, so the text ends in two braces, for Copy1 and the form. Were the
  // button nested inside the memo, there would be three.
  const FormObject form3 = ParseFormDescription(ReadSource("src/app/unit3.form"), "unit3.form");
  EXPECT_EQ(Dump(form3),
            "Form3:TForm3{Left=420;Top=240;Width=560;Height=250;Caption=\"Picture information\";"
            "Color=<clBtnFace>;Font.Name=\"MS Sans Serif\";Font.Height=-11;"
            "Font.Color=<clWindowText>;PixelsPerInch=96;TextHeight=13;"
            "Memo1:TMemo{Left=8;Top=8;Width=534;Height=164;}"
            "Copy1:TButton{Left=8;Top=180;Width=75;Height=25;MarkedCaption=\"&Copy\";"
            "OnClick=<Copy1Click>;}}");
}

}  // namespace
