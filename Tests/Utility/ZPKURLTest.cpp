#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "Utility/ZPKURL.h"
#include "ZephalLogging.h"

namespace {

using testing::ElementsAre;

ZPKURLPtr parse(std::string_view text) { return ZPKURL::initWithString(text); }

ZPKURLQueryItem item(std::string name, std::optional<std::string> value) {
  return {std::move(name), std::move(value)};
}

TEST(ZPKURLTest, AllComponentsAreSplit) {
  const ZPKURLPtr url = parse("tcp://user:secret@host.example:4000/a/b?x=1&y=2#part");
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->scheme(), "tcp");
  EXPECT_EQ(url->host(), "host.example");
  EXPECT_EQ(url->port(), 4000);
  EXPECT_EQ(url->path(), "/a/b");
  EXPECT_THAT(url->queryItems(), ElementsAre(item("x", "1"), item("y", "2")));
  EXPECT_EQ(url->absoluteString(), "tcp://user:secret@host.example:4000/a/b?x=1&y=2#part");
}

TEST(ZPKURLTest, ASerialPortHasAnEmptyHostAndAPath) {
  const ZPKURLPtr url = parse("uart:///dev/ttyUSB0?baud=921600&mode=8N1");
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->scheme(), "uart");
  EXPECT_EQ(url->host(), "");
  EXPECT_EQ(url->port(), std::nullopt);
  EXPECT_EQ(url->path(), "/dev/ttyUSB0");
  EXPECT_THAT(url->queryItems(), ElementsAre(item("baud", "921600"), item("mode", "8N1")));
}

TEST(ZPKURLTest, NullTextBecomesNullAndEmptyTextAnEmptyReference) {
  EXPECT_EQ(ZPKURL::initWithString(std::nullopt), nullptr);
  const ZPKURLPtr url = parse("");
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->scheme(), std::nullopt);
  EXPECT_EQ(url->host(), std::nullopt);
  EXPECT_EQ(url->path(), "");
  EXPECT_TRUE(url->queryItems().empty());
  EXPECT_EQ(url->absoluteString(), "");
}

TEST(ZPKURLTest, TheSchemeKeepsItsCase) {
  EXPECT_EQ(parse("UART:///dev/x")->scheme(), "UART");
  EXPECT_EQ(parse("a+b-c.1:x")->scheme(), "a+b-c.1");
}

TEST(ZPKURLTest, WithoutAnAuthorityTheHostIsNull) {
  const ZPKURLPtr url = parse("unix:/tmp/socket");
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->host(), std::nullopt);
  EXPECT_EQ(url->path(), "/tmp/socket");
  EXPECT_EQ(parse("unix:relative/socket")->path(), "relative/socket");
  EXPECT_EQ(parse("unix:")->path(), "");
}

TEST(ZPKURLTest, AnEmptyAuthorityHasAnEmptyHost) {
  EXPECT_EQ(parse("tcp://")->host(), "");
  EXPECT_EQ(parse("tcp://:4000")->host(), "");
  EXPECT_EQ(parse("tcp://:4000")->port(), 4000);
  EXPECT_EQ(parse("tcp://@/")->host(), "");
}

TEST(ZPKURLTest, PortsAreReadAsNumbers) {
  EXPECT_EQ(parse("tcp://h:0")->port(), 0);
  EXPECT_EQ(parse("tcp://h:0080")->port(), 80);
  EXPECT_EQ(parse("tcp://h:70000")->port(), 70000);
  EXPECT_EQ(parse("tcp://h:99999999999999999999")->port(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(parse("tcp://h:")->port(), std::nullopt);
  EXPECT_EQ(parse("tcp://h:/path")->port(), std::nullopt);
  EXPECT_EQ(parse("tcp://h")->port(), std::nullopt);
}

TEST(ZPKURLTest, UserInformationIsNotPartOfTheHost) {
  EXPECT_EQ(parse("tcp://user@h:1")->host(), "h");
  EXPECT_EQ(parse("tcp://user:pass:word@h:1")->port(), 1);
  EXPECT_EQ(parse("tcp://us%40er@h")->host(), "h");
}

TEST(ZPKURLTest, AnAddressLiteralLosesItsBrackets) {
  const ZPKURLPtr url = parse("tcp://user@[2001:db8::7]:4000/p");
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->host(), "2001:db8::7");
  EXPECT_EQ(url->port(), 4000);
  EXPECT_EQ(parse("tcp://[::1]")->host(), "::1");
  EXPECT_EQ(parse("tcp://[::ffff:192.0.2.1]")->host(), "::ffff:192.0.2.1");
  EXPECT_EQ(parse("tcp://[v1.fe:80]:5")->host(), "v1.fe:80");
  EXPECT_EQ(parse("tcp://[V1.fe]")->host(), "V1.fe");
}

TEST(ZPKURLTest, BracketsAroundAnythingButAnAddressAreRejected) {
  for (const char* text : {"tcp://[]",       "tcp://[::1",      "tcp://::1]",
                           "tcp://[host]",   "tcp://[1.2.3.4]", "tcp://[:::]",
                           "tcp://[::1]x",   "tcp://[::1]:x",   "tcp://[1:2:3:4:5:6:7:8:9]",
                           "tcp://[::%31]",  "tcp://[12345::]", "tcp://[v.a]",
                           "tcp://[v1.]",    "tcp://[v1]",      "tcp://[vg.a]",
                           "tcp://[v1.%31]", "tcp://[v1.a[]",   "tcp://[[::1]]",
                           "tcp://h[1]",     "tcp://[::1]@h"}) {
    EXPECT_EQ(parse(text), nullptr) << text;
  }
}

TEST(ZPKURLTest, ARelativeReferenceHasNoScheme) {
  const ZPKURLPtr path = parse("/dev/ttyS0?baud=1");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->scheme(), std::nullopt);
  EXPECT_EQ(path->path(), "/dev/ttyS0");
  EXPECT_THAT(path->queryItems(), ElementsAre(item("baud", "1")));
  const ZPKURLPtr network = parse("//host:1/a:b");
  EXPECT_EQ(network->scheme(), std::nullopt);
  EXPECT_EQ(network->host(), "host");
  EXPECT_EQ(network->path(), "/a:b");
  EXPECT_EQ(parse("a/b:c")->path(), "a/b:c");
  EXPECT_EQ(parse("?a:b")->scheme(), std::nullopt);
  EXPECT_EQ(parse("#a:b")->path(), "");
}

TEST(ZPKURLTest, PathHostAndQueryArePercentDecodedOnce) {
  const ZPKURLPtr url = parse("tcp://a%2Eb/%C3%A9%20%2525?n%26=v%3d&%61");
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->host(), "a.b");
  EXPECT_EQ(url->path(), "/\xC3\xA9 %25");
  EXPECT_THAT(url->queryItems(), ElementsAre(item("n&", "v="), item("a", std::nullopt)));
  EXPECT_EQ(url->absoluteString(), "tcp://a%2Eb/%C3%A9%20%2525?n%26=v%3d&%61");
}

TEST(ZPKURLTest, EveryByteExceptNulCanBeEscaped) {
  for (int byte = 1; byte < 256; ++byte) {
    constexpr std::string_view digits = "0123456789abcdef";
    const std::string text = "u:/%" + std::string{digits[static_cast<size_t>(byte / 16)]} +
                             digits[static_cast<size_t>(byte % 16)];
    const ZPKURLPtr url = parse(text);
    ASSERT_NE(url, nullptr) << text;
    EXPECT_EQ(url->path(), std::string("/") + static_cast<char>(byte));
  }
}

TEST(ZPKURLTest, AnEscapedNulIsRejected) {
  EXPECT_EQ(parse("uart:///dev/tty%00x"), nullptr);
  EXPECT_EQ(parse("tcp://h%00:1"), nullptr);
  EXPECT_EQ(parse("uart:///dev/tty?baud=1%00"), nullptr);
  EXPECT_EQ(parse("uart:///dev/tty#%00"), nullptr);
  EXPECT_NE(parse("uart:///dev/tty%000"), parse("x"));
}

TEST(ZPKURLTest, APercentSignWithoutTwoDigitsIsRejected) {
  for (const char* text : {"u:/%", "u:/%4", "u:/%4g", "u:/%g4", "u:/%%41", "u:/% 41", "u:/%+4",
                           "u:/a?b=%", "u://h%4:1", "u:#%zz"}) {
    EXPECT_EQ(parse(text), nullptr) << text;
  }
}

TEST(ZPKURLTest, QueryItemsKeepTheirOrderAndTheirRepetitions) {
  EXPECT_THAT(parse("u:?b=2&a=1&b=3")->queryItems(),
              ElementsAre(item("b", "2"), item("a", "1"), item("b", "3")));
}

TEST(ZPKURLTest, AnItemWithoutAnEqualsSignHasNoValue) {
  EXPECT_THAT(parse("u:?a&b=&=c&=")->queryItems(),
              ElementsAre(item("a", std::nullopt), item("b", ""), item("", "c"), item("", "")));
}

TEST(ZPKURLTest, TheFirstEqualsEndsTheName) {
  EXPECT_THAT(parse("u:?a=b=c==")->queryItems(), ElementsAre(item("a", "b=c==")));
}

TEST(ZPKURLTest, AnEmptyQueryHasNoItems) {
  EXPECT_TRUE(parse("u:?")->queryItems().empty());
  EXPECT_TRUE(parse("u:?#a=b")->queryItems().empty());
  EXPECT_TRUE(parse("u:#?a=b")->queryItems().empty());
}

TEST(ZPKURLTest, EveryAmpersandSeparatesTwoItems) {
  const ZPKURLQueryItem empty = item("", std::nullopt);
  EXPECT_THAT(parse("u:?a&&b")->queryItems(),
              ElementsAre(item("a", std::nullopt), empty, item("b", std::nullopt)));
  EXPECT_THAT(parse("u:?&a")->queryItems(), ElementsAre(empty, item("a", std::nullopt)));
  EXPECT_THAT(parse("u:?a&")->queryItems(), ElementsAre(item("a", std::nullopt), empty));
  EXPECT_THAT(parse("u:?&")->queryItems(), ElementsAre(empty, empty));
}

TEST(ZPKURLTest, AQueryMayHoldSlashesQuestionMarksAndColons) {
  EXPECT_THAT(parse("u:p?a=/b?c:d@e")->queryItems(), ElementsAre(item("a", "/b?c:d@e")));
}

TEST(ZPKURLTest, APlusSignIsNotASpace) {
  EXPECT_THAT(parse("u:?a=b+c")->queryItems(), ElementsAre(item("a", "b+c")));
}

TEST(ZPKURLTest, ASchemeOfOtherCharactersIsRejected) {
  for (const char* text : {":x", "1a:x", "-a:x", "a_b:x", "a%62:x", "a@b:c", "://host"}) {
    EXPECT_EQ(parse(text), nullptr) << text;
  }
}

TEST(ZPKURLTest, APortThatIsNotANumberIsRejected) {
  for (const char* text : {"u://h:x", "u://h:8x", "u://h:-1", "u://h:+1", "u://h:1:2", "u://::1",
                           "u://h:%31", "u://h:1.5"}) {
    EXPECT_EQ(parse(text), nullptr) << text;
  }
}

TEST(ZPKURLTest, BracketsAnywhereElseAreRejected) {
  for (const char* text : {"u:/a[b", "u:/a]b", "u:?a[0]=1", "u:#[", "u:#]", "u://us[er@h"}) {
    EXPECT_EQ(parse(text), nullptr) << text;
  }
}

TEST(ZPKURLTest, ASecondAtSignOrNumberSignIsRejected) {
  EXPECT_EQ(parse("u://a@b@c"), nullptr);
  EXPECT_EQ(parse("u:a#b#c"), nullptr);
  EXPECT_NE(parse("u://a@c/b@d"), nullptr);
}

TEST(ZPKURLTest, AnUnescapedSpecialCharacterIsRejectedEverywhere) {
  constexpr std::string_view allowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*+,;=";
  for (int code = 0; code < 256; ++code) {
    const auto character = static_cast<char>(code);
    // These have a meaning of their own, which other tests check.
    if (std::string_view(":/?#[]@%").find(character) != std::string_view::npos) continue;
    const bool isAllowed = allowed.find(character) != std::string_view::npos;
    for (const char* front : {"u:/a", "u://h", "u://user", "u:?q=", "u:#f"}) {
      const std::string text = std::string(front) + character + "z";
      EXPECT_EQ(parse(text) != nullptr, isAllowed) << text << " " << code;
    }
  }
}

TEST(ZPKURLTest, ALogShowsTheWholeText) {
  EXPECT_EQ(ZPKLoggingFormat("Provided url %@ not valid", parse("tcp://h%20:1")),
            "Provided url tcp://h%20:1 not valid");
  EXPECT_EQ(ZPKLoggingFormat("Provided url %@ not valid", ZPKURLPtr()),
            "Provided url (null) not valid");
}

TEST(ZPKURLTest, VeryLongTextsAreParsedInLinearTime) {
  constexpr size_t kSize = 4 << 20;
  const std::string letters(kSize, 'a');
  EXPECT_EQ(parse("u:/" + letters)->path(), "/" + letters);
  EXPECT_EQ(parse("u://" + letters)->host(), letters);
  EXPECT_EQ(parse(letters + ":")->scheme(), letters);
  EXPECT_EQ(parse("u://h:" + std::string(kSize, '9'))->port(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(parse("u:?" + std::string(kSize / 4, '&'))->queryItems().size(), kSize / 4 + 1);
  EXPECT_EQ(parse(std::string(kSize, '[')), nullptr);
  EXPECT_EQ(parse("u://[" + std::string(kSize, ':') + "]"), nullptr);
  std::string escapes = "u:";
  for (size_t i = 0; i < kSize / 4; ++i) escapes += "%41";
  EXPECT_EQ(parse(escapes)->path(), std::string(kSize / 4, 'A'));
}

TEST(ZPKURLTest, RandomTextsNeverThrowAndKeepTheirText) {
  constexpr std::string_view characters = "ab1:/?#[]@%&=.+\0 \xC3<";
  std::mt19937 random(5);
  int parsed = 0;
  for (int round = 0; round < 50000; ++round) {
    std::string text;
    for (size_t i = random() % 14; i > 0; --i) text += characters[random() % characters.size()];
    const ZPKURLPtr url = parse(text);
    if (url == nullptr) continue;
    ++parsed;
    ASSERT_EQ(url->absoluteString(), text);
    ASSERT_EQ(text.find_first_of(std::string_view("\0 \xC3<", 4)), std::string::npos) << text;
  }
  EXPECT_GT(parsed, 100);
}

}  // namespace
