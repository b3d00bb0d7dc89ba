/*
 * Feeds text forms to ParseTextForm and checks the tree that comes back: objects with their
 * properties and children, and each value tagged by its kind. Malformed text must raise
 * EParserError with the line at which parsing stopped, and input nested too deeply must be refused
 * in the same way.
 */
#include "platform/framework/form_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace tessel {
namespace {

// The value of property `Value` in a one-property object.
TFormValue ParseValue(const std::string& value) {
  const TFormObject form = ParseTextForm("object A: TA\n  Value = " + value + "\nend\n");
  EXPECT_EQ(form.properties.size(), 1u);
  // The check above doesn't stop the test, so at() is used to throw, not read out of bounds, if no
  // property was parsed.
  return form.properties.at(0).value;
}

TEST(FormParserTest, ReadsObjectsPropertiesAndNesting) {
  // Line ends are mixed on purpose, and the blank lines after the last "end" must be accepted.
  const TFormObject form = ParseTextForm(
      "object TestForm: TTestForm\r\n"
      "  Left = 151\r\n"
      "  Font.Style = []\r\n"
      "  object Button1: TButton\r\n"
      "    OnClick = Button1Click\r\n"
      "  end\r\n"
      "  inherited Panel: TPanel [2]\r\n"
      "    object TLabel\n"
      "    end\n"
      "  end\r\n"
      "end\r\n\r\n");
  EXPECT_EQ(form.name, "TestForm");
  EXPECT_EQ(form.className, "TTestForm");
  ASSERT_EQ(form.properties.size(), 2u);
  EXPECT_EQ(form.properties[1].name, "Font.Style");
  // Lines count from 1, and a CR LF pair counts as one line.
  EXPECT_EQ(form.properties[1].line, 3);
  ASSERT_EQ(form.children.size(), 2u);
  EXPECT_EQ(form.children[0].name, "Button1");
  EXPECT_EQ(form.children[0].properties[0].value.text, "Button1Click");
  EXPECT_EQ(form.children[1].kind, okInherited);
  ASSERT_EQ(form.children[1].children.size(), 1u);
  // With a single identifier after "object", that identifier is the class and the name stays
  // empty.
  EXPECT_EQ(form.children[1].children[0].name, "");
  EXPECT_EQ(form.children[1].children[0].className, "TLabel");
}

TEST(FormParserTest, ReadsEveryKindOfValue) {
  EXPECT_EQ(ParseValue("-11").integer, -11);
  EXPECT_EQ(ParseValue("$00FF00").integer, 0xFF00);
  // The sign applies to the hexadecimal number as well: $10 is 16.
  EXPECT_EQ(ParseValue("-$10").integer, -16);
  EXPECT_EQ(ParseValue("9223372036854775807").integer, INT64_MAX);
  EXPECT_EQ(ParseValue("2.5E3").number, 2500.0);
  // The letter suffix is accepted and the value is still a plain float.
  EXPECT_EQ(ParseValue("12.25c").kind, vkFloat);
  // A doubled quote gives one quote, and quoted parts and character codes that touch form one
  // string.
  EXPECT_EQ(ParseValue("'It''s'#13#10'ok'").text, "It's\r\nok");
  // A plus sign carries the string on to the next line; #$41 is a hexadecimal code, the letter A.
  EXPECT_EQ(ParseValue("'a' +\n  'b'#$41").text, "abA");
  EXPECT_EQ(ParseValue("#233").text, "\xE9");             // a byte
  EXPECT_EQ(ParseValue("#8364#8211").text, "\x80\x96");  // above 255: code page 1252
  EXPECT_EQ(ParseValue("#1078").text, "?");                // not in it
  EXPECT_EQ(ParseValue("''").text, "");
  const TFormValue ident = ParseValue("Form1.Table1");
  EXPECT_EQ(ident.kind, vkIdent);
  EXPECT_EQ(ident.text, "Form1.Table1");
  EXPECT_EQ(ParseValue("[fsBold, fsItalic]").names, (std::vector<std::string>{"fsBold", "fsItalic"}));
  EXPECT_TRUE(ParseValue("[]").names.empty());
  const TFormValue list = ParseValue("(\n 'one'\n 2\n (x))");
  ASSERT_EQ(list.items.size(), 3u);
  EXPECT_EQ(list.items[1].integer, 2);
  EXPECT_EQ(list.items[2].items[0].text, "x");
  const TFormValue items = ParseValue("<\n item\n  Name = 'a'\n  Size = 3\n end\n item [1]\n end>");
  ASSERT_EQ(items.collection.size(), 2u);
  EXPECT_EQ(items.collection[0].properties[1].value.integer, 3);
  EXPECT_TRUE(items.collection[1].properties.empty());
  // Digits are read in pairs, across spaces and line breaks, and give raw bytes in the text: 0A,
  // 1B and FF.
  EXPECT_EQ(ParseValue("{\n 0A1b\n FF}").text, "\x0A\x1B\xFF");
}

TEST(FormParserTest, MalformedTextsRaiseWithTheirLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "'object' expected on line 1"},
      {"object A: TA\n  X = 1\n", "'end' expected on line 3"},
      {"object A: TA\nend\nend", "End of file expected on line 3"},
      {"object A: TA\n  X 1\nend", "'=' expected on line 2"},
      {"object A: TA\n  X = 'open\nend", "Unterminated string on line 2"},
      {"object A: TA\n  X = #\nend", "Invalid character code on line 2"},
      {"object A: TA\n  X = #99999999\nend", "Invalid character code on line 2"},
      {"object A: TA\n  X = 99999999999999999999\nend", "Integer out of range on line 2"},
      {"object A: TA\n  X = 12abc\nend", "Invalid number on line 2"},
      {"object A: TA\n  X = [a b]\nend", "',' expected on line 2"},
      {"object A: TA\n  X = (1 2\nend", "')' expected on line 3"},
      {"object A: TA\n  X = <thing end>\nend", "'item' expected on line 2"},
      {"object A: TA\n  X = {\n 0G }\nend", "Invalid binary value on line 3"},
      {"object A: TA\n  X = {ABC}\nend", "Invalid binary value on line 2"},
      {"object A: TA\n  X = {AB\n", "'}' expected on line 3"},
      {"object A: TA\n  X = 'a' +\nend", "String expected on line 3"},
      {"object A: TA\n  X = =\nend", "Invalid property value on line 2"},
      {"object A: 1\nend", "Identifier expected on line 1"},
  };
  for (const auto& c : cases) {
    try {
      ParseTextForm(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const EParserError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
  }
}

// A parser that recursed into each level without a limit would run out of stack and crash the
// process, which no caller can catch; an exception can be handled.
TEST(FormParserTest, DeepNestingIsRefusedNotOverflowed) {
  std::string objects;
  for (int i = 0; i < 5000; ++i) objects += "object TA\n";
  EXPECT_THROW(ParseTextForm(objects), EParserError);
  const std::string lists = "object A: TA\n X = " + std::string(100000, '(') + "\nend";
  EXPECT_THROW(ParseTextForm(lists), EParserError);
}

}  // namespace
}  // namespace tessel
