#include "platform/locale/code_page.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tessel::locale {
namespace {

constexpr uint16_t CODE_PAGES[] = {1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 874};

TEST(CodePageTest, EveryAnsiCodePageDecodesAllBytesReversibly) {
  for (const uint16_t number : CODE_PAGES) {
    SCOPED_TRACE(number);
    const TCodePage* page = TCodePage::Find(number);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page, TCodePage::Find(number)) << "one cached object per code page";
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    std::u16string text;
    page->Decode(all, text);
    ASSERT_EQ(text.size(), 256u);
    EXPECT_EQ(std::set<char16_t>(text.begin(), text.end()).size(), 256u) << "bytes stay distinct";
    std::string back;
    EXPECT_TRUE(page->Encode(text, back));
    EXPECT_EQ(back, all);
  }
}

TEST(CodePageTest, KnownCharactersAndUndefinedBytes) {
  const TCodePage* cp1252 = TCodePage::Find(1252);
  const TCodePage* cp1253 = TCodePage::Find(1253);
  const TCodePage* cp1254 = TCodePage::Find(1254);
  ASSERT_TRUE(cp1252 && cp1253 && cp1254);
  EXPECT_EQ(cp1252->ToUnicode(0x80), u'\u20AC');  // euro sign
  EXPECT_EQ(cp1252->ToUnicode(0xE9), u'\u00E9');
  EXPECT_EQ(cp1254->ToUnicode(0xDD), u'\u0130');  // capital I with dot
  // 0xD2 is not a character of the Greek code page.
  EXPECT_EQ(cp1253->ToUnicode(0xD2), u'\uF7D2');
  uint8_t byte = 0;
  EXPECT_FALSE(cp1252->FromUnicode(u'\u0130', byte));
  EXPECT_TRUE(cp1254->FromUnicode(u'\u0130', byte));
  EXPECT_EQ(byte, 0xDD);
  EXPECT_EQ(TCodePage::Find(9999), nullptr);
}

TEST(CodePageTest, EncodeDecomposesWhatHasNoByteAndMarksTheRest) {
  const TCodePage* cp1258 = TCodePage::Find(1258);
  const TCodePage* cp1251 = TCodePage::Find(1251);
  ASSERT_TRUE(cp1258 && cp1251);
  std::string out;
  // Vietnamese e with circumflex and dot below: e-circumflex, combining dot below.
  EXPECT_TRUE(cp1258->Encode(u"\u1EC7", out));
  EXPECT_EQ(out, "\xEA\xF2");
  // Farsi yeh is written as Arabic yeh, one way only.
  const TCodePage* cp1256 = TCodePage::Find(1256);
  ASSERT_NE(cp1256, nullptr);
  EXPECT_TRUE(cp1256->Encode(u"\u06CC", out));
  EXPECT_EQ(out, "\xED");
  EXPECT_EQ(cp1256->ToUnicode(0xED), u'\u064A');
  // The rouble sign has no byte in the Cyrillic code page.
  EXPECT_FALSE(cp1251->Encode(u"1 \u20BD", out));
  EXPECT_EQ(out, "1 ?");
  // A character outside the BMP is one unknown character, not two.
  EXPECT_FALSE(cp1251->Encode(u"a\U0001F600b", out));
  EXPECT_EQ(out, "a?b");
}

}  // namespace
}  // namespace tessel::locale
