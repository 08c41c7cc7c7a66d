// The codec on small sample records: every reader rule and all three writers,
// byte for byte.
#include "shared/codec/codec.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shared/codec/json_tree.hpp"
#include "shared/codec/utf8.hpp"

namespace sample {

enum class Mode { canonical, inlineMode, fullscreen };

// Brings together the rules a plain record can have: required members, an optional one, a flag
// left out when false, and an enum with a default.
struct Folder {
  std::string id;
  std::string path;
  bool persistent = false;
  std::optional<std::string> created_at;
  bool missing = false;
  Mode mode = Mode::canonical;
};

// Stored and Opened both flatten this record, so its keys stand directly among theirs in the JSON
// instead of under a key of their own.
struct Identity {
  std::string id;
  std::optional<std::string> name;
  std::vector<std::uint16_t> ports;
};

struct Stored {
  std::string key;
  Identity identity;
  std::optional<std::string> secret;
};

struct Palette {
  std::string black;
  std::string red;
};

struct Ping {};
struct Rename {
  std::string request_id;
  std::string name;
  // The same default is given again in the description of Rename, where or_default takes it from;
  // the two have to be changed together.
  std::string target = "desktop";
};
using Message = std::variant<Ping, Rename>;
// An alternative with flattened members, as the desktop pipe has.
struct Opened {
  std::string label;
  Identity identity;
};
using Event = std::variant<Ping, Opened>;

}  // namespace sample

// The specialisations from here on must come before the first use of the codec on these types,
// since a template cannot be specialised after it has been instantiated.
template <>
struct codec::EnumNames<sample::Mode> {
  // The texts go by position, so they must stand in the order of the enumerators: inlineMode,
  // which cannot be called `inline` in C++, is the second and takes the second text. The name
  // turns up in errors such as "expected enum Mode".
  static constexpr std::string_view name = "Mode";
  static constexpr std::array<std::string_view, 3> texts{"canonical", "inline", "fullscreen"};
};

template <>
struct codec::Describe<sample::Folder> {
  // The order of the fields is the order of the keys in written text and of the elements in the
  // array form. `pathMissing` and `mode` may both be absent, but only the first has a rule that
  // leaves it out on writing. `createdAt` needs no mark: an empty optional is skipped, and an
  // absent or null key reads as empty.
  static constexpr std::string_view name = "Folder";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &sample::Folder::id),
      codec::field("path", &sample::Folder::path),
      codec::field("persistent", &sample::Folder::persistent),
      codec::field("createdAt", &sample::Folder::created_at),
      codec::field("pathMissing", &sample::Folder::missing).or_default().skip_if(codec::is_false),
      codec::field("mode", &sample::Folder::mode).or_default(),
  };
};

template <>
struct codec::Describe<sample::Identity> {
  static constexpr std::string_view name = "Identity";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &sample::Identity::id),
      codec::field("name", &sample::Identity::name),
      codec::field("ports", &sample::Identity::ports)
          .or_default()
          .skip_if(codec::is_empty<std::vector<std::uint16_t>>),
  };
};

template <>
struct codec::Describe<sample::Stored> {
  // null_if_none changes how an empty optional is written: `secret` shows as null instead of being
  // skipped. The flattened identity puts its keys where it stands here, between `key` and
  // `secret`, and takes the array form away from the whole record.
  static constexpr std::string_view name = "Stored";
  static constexpr auto fields = codec::Fields{
      codec::field("key", &sample::Stored::key),
      codec::flatten(&sample::Stored::identity),
      codec::field("secret", &sample::Stored::secret).null_if_none(),
  };
};

template <>
struct codec::Describe<sample::Palette> {
  static constexpr std::string_view name = "Palette";
  // An unknown key is an error here, where Folder and Stored pass over it.
  static constexpr bool deny_unknown = true;
  static constexpr bool array_form = false;
  static constexpr auto fields = codec::Fields{
      codec::field("black", &sample::Palette::black),
      codec::field("red", &sample::Palette::red),
  };
};

template <>
struct codec::Describe<sample::Ping> {
  static constexpr std::string_view name = "Ping";
  static constexpr auto fields = codec::Fields{};
};

template <>
struct codec::Describe<sample::Rename> {
  static constexpr std::string_view name = "Rename";
  static constexpr auto fields = codec::Fields{
      codec::field("requestId", &sample::Rename::request_id),
      codec::field("name", &sample::Rename::name),
      codec::field("target", &sample::Rename::target).or_default([] {
        return std::string("desktop");
      }),
  };
};

template <>
struct codec::UnionDescribe<sample::Message> {
  static constexpr std::string_view name = "Message";
  static constexpr std::string_view tag = "type";
  // The entries stand in the order of the variant's alternatives. The first text is the tag's
  // value in the JSON, the second the name used in errors, as in "struct variant Message::Rename".
  static constexpr std::array<codec::Alternative, 2> alternatives{{
      {"ping", "Ping"},
      {"tab.rename", "Rename"},
  }};
};

template <>
struct codec::Describe<sample::Opened> {
  static constexpr std::string_view name = "Opened";
  static constexpr auto fields = codec::Fields{
      codec::field("label", &sample::Opened::label),
      codec::flatten(&sample::Opened::identity),
  };
};

template <>
struct codec::UnionDescribe<sample::Event> {
  static constexpr std::string_view name = "Event";
  static constexpr std::string_view tag = "t";
  static constexpr std::array<codec::Alternative, 2> alternatives{{
      {"ping", "Ping"},
      {"opened", "Opened"},
  }};
};

namespace {

using sample::Folder;

Folder make_folder() {
  Folder f;
  f.id = "p1";
  f.path = "/home/ann/a\"b";
  f.persistent = true;
  f.created_at = "2026-01-02T03:04:05Z";
  f.mode = sample::Mode::inlineMode;
  return f;
}

TEST(CodecWriters, CompactPrettyAndTreeFromOneDescription) {
  Folder f = make_folder();
  EXPECT_EQ(codec::to_text(f), R"({"id":"p1","path":"/home/ann/a\"b","persistent":true,)"
                               R"("createdAt":"2026-01-02T03:04:05Z","mode":"inline"})");
  EXPECT_EQ(codec::to_pretty(f),
            "{\n  \"id\": \"p1\",\n  \"path\": \"/home/ann/a\\\"b\",\n  \"persistent\": true,\n"
            "  \"createdAt\": \"2026-01-02T03:04:05Z\",\n  \"mode\": \"inline\"\n}");
  // The tree sorts keys by byte order.
  EXPECT_EQ(codec::to_tree(f).dump(),
            R"({"createdAt":"2026-01-02T03:04:05Z","id":"p1","mode":"inline",)"
            R"("path":"/home/ann/a\"b","persistent":true})");

  // Turns both skip rules the other way: the empty date loses its key and the true flag gains one,
  // in its place before `mode`.
  f.created_at.reset();
  f.missing = true;
  EXPECT_EQ(
      codec::to_text(f),
      R"({"id":"p1","path":"/home/ann/a\"b","persistent":true,"pathMissing":true,"mode":"inline"})");
}

TEST(CodecWriters, EmptyContainersNullsAndEscapes) {
  sample::Stored s;
  s.key = "k\n\x01";
  s.identity.id = "d";
  EXPECT_EQ(codec::to_text(s), R"({"key":"k\n\u0001","id":"d","secret":null})");
  EXPECT_EQ(codec::to_pretty(std::vector<int>{}), "[]");
  EXPECT_EQ(codec::to_pretty(std::vector<std::vector<int>>{{}, {1, 2}}),
            "[\n  [],\n  [\n    1,\n    2\n  ]\n]");
  // 1.0 keeps its fraction, so that it reads back as floating point and not as an integer. 1e16
  // and 1e20 come out with an exponent and no plus sign, 0.001 without an exponent.
  EXPECT_EQ(codec::to_text(std::vector<double>{1.0, 0.5, -2.25, 1e20, 1.5e-7, 0.001, 1e16}),
            "[1.0,0.5,-2.25,1e20,1.5e-7,0.001,1e16]");
  EXPECT_EQ(codec::to_text(std::string("é\x7f/")), "\"é\x7f/\"");
}

TEST(CodecWriters, TextsAreAlwaysWrittenAsValidUtf8) {
  // Some literals are split because a hex escape takes in each hex digit that follows: in "\xFFb"
  // the b would become part of the number.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"ok \xC3\xA9 \xF0\x9F\x98\x80", "ok \xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD"},  // a character cut at the end
      {"\xF0\x9F"
       "A",
       "\xEF\xBF\xBD"
       "A"},                                                     // one mark for the cut prefix
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: each byte on its own
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
  };
  // A valid start of a character that breaks off gets one replacement mark: F0 9F before 'A' gives
  // one. Bytes that fit no character get one each: ED must be followed by 80 to 9F, so ED A0 80
  // gives three.
  for (const auto& c : cases) {
    EXPECT_EQ(codec::to_text(c.in), "\"" + c.out + "\"");
    EXPECT_EQ(codec::to_tree(c.in).get<std::string>(), c.out);
    // The JSON library's dump() throws on invalid UTF-8, so this shows that strings inside a
    // container are mended too.
    EXPECT_NO_THROW((void)codec::to_tree(std::vector<std::string>{c.in}).dump());
  }
}

// Output text is quoted a word at a time: every byte that needs escaping, and
// every multi-byte or invalid character, is caught wherever it falls in the
// words of a long plain run.
TEST(CodecWriters, QuotingFindsEveryEscapeAtEveryPosition) {
  std::vector<std::string> specials;
  // Built with a count of one, so that the zero byte is a string of length one; taken as a C
  // string it would be empty.
  for (int byte = 0; byte < 0x80; ++byte) specials.emplace_back(1, static_cast<char>(byte));
  specials.insert(specials.end(), {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"});
  for (const std::string& special : specials) {
    // Positions 0 to 17 cover a whole sixteen-byte window and the first two places of the next.
    // The run after the special shrinks as `at` grows, which keeps the plain part at 20 bytes.
    for (std::size_t at = 0; at <= 17; ++at) {
      const std::string text = std::string(at, 'a') + special + std::string(20 - at, 'b');
      std::string quoted;
      codec::append_quoted(quoted, text);
      ASSERT_EQ(quoted, nlohmann::json(text).dump()) << "byte " << int(special[0]) << " at " << at;
    }
  }
  for (std::size_t at = 0; at <= 17; ++at) {
    // Compared with a text put together by hand, because the reference writer throws on 0xFF.
    std::string quoted;
    codec::append_quoted(quoted, std::string(at, 'a') + "\xFF" + std::string(20 - at, 'b'));
    EXPECT_EQ(quoted,
              "\"" + std::string(at, 'a') + "\xEF\xBF\xBD" + std::string(20 - at, 'b') + "\"");
  }
}

// Escapes crowding one window of sixteen bytes, characters (whole, cut or
// invalid) that straddle a window's end just after an escape, and texts whose
// output outgrows the room first made for it: each must come out as the
// reference writer quotes the same text made valid.
TEST(CodecWriters, QuotingDenseEscapesMatchesTheReference) {
  const std::string pieces[] = {
      "\r\n", "\x1b[0m",    "\"",           "\\",           "\x01",
      "ab",   "plain text", "\xC3\xA9",     "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
      "\xFF", "\xE2\x82",   "\xED\xA0\x80", "\x7f"};
  std::vector<std::string> texts = {std::string(20000, '\x01'), std::string(9000, '\n'),
                                    std::string(3000, '"') + std::string(3000, 'x')};
  std::uint32_t seed = 1;
  for (int n = 0; n < 400; ++n) {
    std::string text;
    // Ten of the 400 texts, those at multiples of 40, get 800 pieces. The rest get 0 to 59, so n =
    // 60 makes an empty text and n = 61 a single piece.
    const int count = n % 40 == 0 ? 800 : n % 60;
    for (int k = 0; k < count; ++k) {
      seed = seed * 1664525u + 1013904223u;
      // The upper half of the state picks the piece, since the low bits of a generator of this
      // kind repeat after short cycles.
      text += pieces[(seed >> 16) % std::size(pieces)];
    }
    texts.push_back(std::move(text));
  }
  for (const std::string& text : texts) {
    // Every start up to sixteen, so each escape meets every position in the
    // windows; the output goes after text already in the string.
    for (std::size_t from = 0; from <= std::min<std::size_t>(text.size(), 16); ++from) {
      // A start inside a multi-byte character leaves its later bytes at the front of the tail as
      // invalid input, which must be replaced as well.
      const std::string_view tail = std::string_view(text).substr(from);
      std::string valid;
      // The reference writer throws on invalid bytes, so it gets the mended text, while
      // append_quoted gets the raw one and must mend it itself.
      codec::utf8::append_lossy(valid, tail);
      std::string quoted = "prefix";
      codec::append_quoted(quoted, tail);
      ASSERT_EQ(quoted, "prefix" + nlohmann::json(valid).dump())
          << "text " << &text - texts.data() << " from " << from;
    }
  }
}

// A window of sixteen whose special bytes all take two-byte escapes is
// written whole: every pattern of them in each half, each kind at each
// position, and the same windows with one byte put in that is written
// otherwise (a control written \u00XX, DEL as it stands, a character of two
// or three bytes, an invalid or cut one), ahead of a short tail or a long
// one.
TEST(CodecWriters, QuotingEveryPatternOfTwoByteEscapes) {
  const std::string twos = "\b\t\n\f\r\"\\";
  const std::string others[] = {"",     "\x1b",     "\x01",         "\x1c", "\x1f",
                                "\x7f", "\xC3\xA9", "\xE2\x82\xAC", "\xFF", "\xE2\x82"};
  for (unsigned pattern = 0; pattern < 256; ++pattern) {
    for (std::size_t kind = 0; kind < twos.size(); ++kind) {
      std::string windows(32, 'x');
      for (std::size_t at = 0; at < windows.size(); ++at) {
        // The second window escapes where the first does not.
        const unsigned bits = at < 16 ? pattern : 255 - pattern;
        // Both halves of a window share the pattern through at % 8. Pattern 5, binary 101, puts
        // escapes at bytes 0, 2, 8 and 10, and the second window takes the opposite places. With
        // kind 0, byte 8 gets twos[8 % 7], a tab.
        if ((bits >> (at % 8)) & 1) windows[at] = twos[(kind + at) % twos.size()];
      }
      for (const std::string& other : others) {
        for (const std::size_t tail : {3, 40}) {
          std::string text = windows + std::string(tail, 'y');
          // Seven shares no factor with 32, so 32 patterns in a row put the byte at 32 different
          // places. Pattern 5 with kind 0 gives 35 % 32 = 3; what stood from there on moves back
          // by the length inserted.
          text.insert((pattern * 7 + kind) % 32, other);
          std::string valid;
          codec::utf8::append_lossy(valid, text);
          std::string quoted;
          codec::append_quoted(quoted, text);
          ASSERT_EQ(quoted, nlohmann::json(valid).dump())
              << "pattern " << pattern << " kind " << kind << " other " << &other - others;
        }
      }
    }
  }
}

// Characters of every lead byte with second and third bytes at the edges of
// what may follow it (overlong forms, surrogates, cut and invalid ones), in a
// window of coloured text at each position: quoted as the reference writer
// quotes the same text made valid.
TEST(CodecWriters, QuotingCharactersOfEveryLeadMatchesTheReference) {
  // UTF-8 narrows the second byte for some leads: E0 wants A0 or more, ED at most 9F, F0 at least
  // 90 and F4 at most 8F. The list holds both sides of each limit, and 7F and C0 lie just outside
  // the range 80 to BF of continuation bytes.
  const unsigned char seconds[] = {0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0};
  const unsigned char thirds[] = {0x80, 0xbf, 'x', 0xc3};
  for (unsigned lead = 0x80; lead <= 0xff; ++lead) {
    for (const unsigned char second : seconds) {
      for (const unsigned char third : thirds) {
        // The fixed 80 can end a four-byte character; after a shorter one it is a stray byte to be
        // replaced. The 'y' must come through unchanged.
        const std::string character = {static_cast<char>(lead), static_cast<char>(second),
                                       static_cast<char>(third), '\x80', 'y'};
        for (std::size_t at = 0; at <= 18; ++at) {
          std::string text =
              "\x1b[01m\x1b[Kname\x1b[m\x1b[K:\r\n plain text \x1b[01;31m\x1b[Kerror: "
              "\x1b[m\x1b[Kand more text after it";
          text.insert(at, character);
          // The whole text first, then the text ending after the first, second and third byte of
          // the character.
          for (const std::size_t cut : {text.size(), at + 1, at + 2, at + 3}) {
            const std::string_view part = std::string_view(text).substr(0, cut);
            std::string valid;
            codec::utf8::append_lossy(valid, part);
            std::string quoted;
            codec::append_quoted(quoted, part);
            ASSERT_EQ(quoted, nlohmann::json(valid).dump())
                << std::hex << lead << " " << int(second) << " " << int(third) << " at " << at
                << " cut " << cut;
          }
        }
      }
    }
  }
}

TEST(CodecWriters, TreeFlatteningLaterKeyReplacesEarlier) {
  // The library's object keeps its keys in byte order, so the result shows only which value won:
  // `id` is replaced, `zeta` is left alone, and the empty port list adds no key.
  nlohmann::json object = {{"id", "old"}, {"zeta", 1}};
  sample::Identity identity{"new", std::string("n"), {}};
  codec::write_fields_into(object, identity);
  EXPECT_EQ(object.dump(), R"({"id":"new","name":"n","zeta":1})");
}

struct ReadCase {
  const char* text;
  const char* error;  // empty when the read succeeds
};

class FolderRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(FolderRead, FollowsTheReaderRules) {
  auto result = codec::from_text<Folder>(GetParam().text);
  if (std::string(GetParam().error).empty()) {
    EXPECT_TRUE(result.ok()) << result.error();
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), GetParam().error);
  }
}

// In the array form `createdAt` must have an element, even a null, although an object may leave it
// out: only the trailing fields with or_default may be missing, so four elements read and three do
// not. The unknown key `other` may stand twice, the known `id` may not. Columns count from 1: in
// the case with trailing characters the object ends at 40, a space follows, and 'x' is at 42.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderRead,
    ::testing::Values(
        ReadCase{R"({"id":"a","path":"/","persistent":false})", ""},
        ReadCase{R"({"id":"a","path":"/","persistent":false,"other":[1,{"x":2}],"other":3})", ""},
        ReadCase{R"({"id":"a","path":"/","persistent":false,"createdAt":null})", ""},
        ReadCase{R"({"id":"a","path":"/"})", "missing field `persistent`"},
        ReadCase{R"({"id":"a","id":"b","path":"/","persistent":false})", "duplicate field `id`"},
        // A fault is reported in the order members stand, before a missing field.
        ReadCase{R"({"persistent":1})", "invalid type: integer `1`, expected a boolean"},
        ReadCase{R"({"id":null,"path":"/","persistent":false})",
                 "invalid type: null, expected a string"},
        ReadCase{R"({"id":"a","path":"/","persistent":false,"mode":"Inline"})",
                 "unknown variant `Inline`, expected one of `canonical`, `inline`, `fullscreen`"},
        ReadCase{R"({"id":"a","path":"/","persistent":false,"mode":{"fullscreen":null}})", ""},
        ReadCase{R"({"id":"a","path":"/","persistent":false,"mode":{"fullscreen":1}})",
                 "invalid type: map, expected enum Mode"},
        ReadCase{R"(["a","/",true,null])", ""},
        ReadCase{R"(["a","/",true,null,true,"fullscreen"])", ""},
        ReadCase{R"(["a","/",true])", "invalid length 3, expected struct Folder with 6 elements"},
        ReadCase{R"(["a","/",true,null,true,"inline",1])",
                 "invalid length 7, expected 6 elements in sequence"},
        ReadCase{R"("a")", "invalid type: string \"a\", expected struct Folder"},
        ReadCase{R"({"id":"a","path":"/","persistent":false} x)",
                 "trailing characters at line 1 column 42"},
        ReadCase{"", "EOF while parsing a value at line 1 column 0"}));

TEST(CodecRead, ReadsBackWhatItWrote) {
  Folder f = make_folder();
  f.missing = true;
  // The tree's text has its keys in another order than the other two, so reading back must not
  // depend on order.
  std::vector<std::string> texts{codec::to_text(f), codec::to_pretty(f), codec::to_tree(f).dump()};
  for (const std::string& text : texts) {
    auto back = codec::from_text<Folder>(text);
    ASSERT_TRUE(back.ok()) << back.error();
    // Folder has no comparison of its own, so the written texts stand in for one.
    EXPECT_EQ(codec::to_text(*back), codec::to_text(f));
  }
  auto tree = codec::from_tree<Folder>(codec::to_tree(f));
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(tree->path, f.path);
}

TEST(CodecRead, IntegersKeepTheirWidth) {
  // An integer of the wrong size is an "invalid value"; a floating-point number is an "invalid
  // type", however whole it is, as 80.0 and 1e2 show. -0 counts as floating point, since integers
  // have no negative zero, and so does 18446744073709551616, which is 2^64 and too large for 64
  // bits.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[80]", ""},
      {"[65535]", ""},
      {"[65536]", "invalid value: integer `65536`, expected u16"},
      {"[-1]", "invalid value: integer `-1`, expected u16"},
      {"[-0]", "invalid type: floating point `-0.0`, expected u16"},
      {"[80.0]", "invalid type: floating point `80.0`, expected u16"},
      {"[1e2]", "invalid type: floating point `100.0`, expected u16"},
      {"[18446744073709551616]",
       "invalid type: floating point `1.8446744073709552e19`, expected u16"},
  };
  for (const auto& c : cases) {
    auto result = codec::from_text<std::vector<std::uint16_t>>(c.text);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(result.ok()) << c.text << ": " << result.error();
    } else {
      ASSERT_FALSE(result.ok()) << c.text;
      EXPECT_EQ(result.error(), c.error) << c.text;
    }
  }
}

TEST(CodecRead, FlattenedMembersTakeWhatTheOuterRecordLeaves) {
  // Both records read from one object: `key` and `secret` go to the outer one, the rest to the
  // identity though they stand mixed, and `extra`, which neither knows, is passed over.
  auto s = codec::from_text<sample::Stored>(
      R"({"name":"phone","key":"k","secret":null,"id":"d1","ports":[22,80],"extra":1})");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->identity.id, "d1");
  EXPECT_EQ(s->identity.name, "phone");
  EXPECT_EQ(s->identity.ports, (std::vector<std::uint16_t>{22, 80}));
  EXPECT_FALSE(s->secret);

  auto missing = codec::from_text<sample::Stored>(R"({"key":"k"})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "missing field `id`");
  // No array form for a record with flattened members.
  auto array = codec::from_text<sample::Stored>(R"(["k","d",null])");
  ASSERT_FALSE(array.ok());
  EXPECT_EQ(array.error(), "invalid type: sequence, expected struct Stored");
}

TEST(CodecRead, RecordThatRefusesUnknownKeys) {
  auto ok = codec::from_text<sample::Palette>(R"({"black":"#000000","red":"#ff0000"})");
  EXPECT_TRUE(ok.ok());
  // `red` is missing as well, but the unknown key stands in the text and is met first.
  auto refused = codec::from_text<sample::Palette>(R"({"black":"#000000","blue":"#0000ff"})");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "unknown field `blue`, expected `black` or `red`");
  auto array = codec::from_text<sample::Palette>(R"(["#000000","#ff0000"])");
  ASSERT_FALSE(array.ok());
  EXPECT_EQ(array.error(), "invalid type: sequence, expected struct Palette");
}

TEST(CodecUnion, WritesTagFirstAndReadsEitherShape) {
  sample::Message m = sample::Rename{"r1", "build", "desktop"};
  EXPECT_EQ(codec::to_text(m),
            R"({"type":"tab.rename","requestId":"r1","name":"build","target":"desktop"})");
  EXPECT_EQ(codec::to_text(sample::Message{sample::Ping{}}), R"({"type":"ping"})");

  // The tag may stand anywhere in an object and is the first element of an array. The lengths in
  // the errors leave it out: ["tab.rename","r"] counts as one element, and so does ["ping",1]. Two
  // elements are enough for Rename, whose third field has a default. Tag texts are matched
  // exactly, so "Ping" is unknown.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"requestId":"r","name":"n","type":"tab.rename"})", ""},
      {R"(["tab.rename","r","n"])", ""},
      {R"({"type":"ping","requestId":"x","more":[[1]]})", ""},
      {R"(["ping"])", ""},
      {R"(["ping",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["tab.rename","r"])",
       "invalid length 1, expected struct variant Message::Rename with 3 elements"},
      {R"(["tab.rename","r","n","t",4])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"ping","type":"ping"})", "duplicate field `type`"},
      {R"({"requestId":"r"})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"({"type":"Ping"})", "unknown variant `Ping`, expected `ping` or `tab.rename`"},
      {R"({"type":8})", "invalid type: integer `8`, expected variant identifier"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum Message"},
      {R"({"type":"tab.rename","name":"n"})", "missing field `requestId`"},
      {R"({"type":"tab.rename","requestId":"a","requestId":"b","name":"n"})",
       "duplicate field `requestId`"},
  };
  for (const auto& c : cases) {
    auto result = codec::from_text<sample::Message>(c.text);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(result.ok()) << c.text << ": " << result.error();
    } else {
      ASSERT_FALSE(result.ok()) << c.text;
      EXPECT_EQ(result.error(), c.error) << c.text;
    }
  }
  auto defaulted =
      codec::from_text<sample::Message>(R"({"type":"tab.rename","requestId":"r","name":"n"})");
  ASSERT_TRUE(defaulted.ok());
  EXPECT_EQ(std::get<sample::Rename>(*defaulted).target, "desktop");
}

TEST(CodecUnion, AnAlternativeAloneWritesAsTheUnionHoldingIt) {
  const auto alone = [](const auto& union_value) {
    return std::visit(
        [](const auto& alternative) {
          std::string out = "tail:";
          codec::TextSink sink(out, false);
          // The union has to be named, because the alternative alone does not say which tag to
          // write: Ping belongs to both Message, with "type", and Event, with "t". decay_t takes
          // the const reference off the deduced type.
          codec::write_alternative<std::decay_t<decltype(union_value)>>(sink, alternative);
          return out;
        },
        union_value);
  };
  const sample::Message messages[] = {sample::Rename{"r1", "build", "desktop"}, sample::Ping{}};
  for (const auto& m : messages) EXPECT_EQ(alone(m), "tail:" + codec::to_text(m));
  const sample::Event events[] = {sample::Opened{"w1", {"d", std::nullopt, {22}}}, sample::Ping{}};
  for (const auto& e : events) EXPECT_EQ(alone(e), "tail:" + codec::to_text(e));
}

TEST(CodecUnion, AlternativeWithFlattenedMembersReadsFromAnObjectOnly) {
  sample::Event e = sample::Opened{"w1", {"d", std::nullopt, {22}}};
  EXPECT_EQ(codec::to_text(e), R"({"t":"opened","label":"w1","id":"d","ports":[22]})");
  auto back = codec::from_text<sample::Event>(codec::to_text(e));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(std::get<sample::Opened>(*back).identity.ports, (std::vector<std::uint16_t>{22}));

  // Both are refused for their shape and not for their length: the second holds the tag alone and
  // gets the same error.
  for (const char* text : {R"(["opened","w1","d"])", R"(["opened"])"}) {
    auto array = codec::from_text<sample::Event>(text);
    ASSERT_FALSE(array.ok()) << text;
    EXPECT_EQ(array.error(), "invalid type: sequence, expected struct variant Event::Opened");
  }
}

// A tree kept whole by a record: written and read as the tree itself, equal
// as JSON values are, null when empty or moved from.
TEST(CodecJsonTree, KeptWholeAndWrittenAsTheTree) {
  const Folder f = make_folder();
  const codec::JsonTree tree = codec::to_json_tree(f);
  EXPECT_EQ(tree.get(), codec::to_tree(f));
  EXPECT_EQ(codec::to_text(tree), codec::to_text(codec::to_tree(f)));

  EXPECT_TRUE(codec::JsonTree().get().is_null());
  // The library compares numbers by value across integer and floating point, and JsonTree takes
  // that over; a text "1" still differs from the number.
  EXPECT_EQ(codec::JsonTree(nlohmann::json(1)), codec::JsonTree(nlohmann::json(1.0)));
  EXPECT_FALSE(codec::JsonTree(nlohmann::json(1)) == codec::JsonTree(nlohmann::json("1")));

  codec::JsonTree moved(nlohmann::json{{"a", 1}});
  // The copy is made before the move and must keep its value afterwards, which shows that it
  // shares nothing the move can empty.
  codec::JsonTree copy = moved;
  const codec::JsonTree taken = std::move(moved);
  EXPECT_TRUE(moved.get().is_null());  // the moved-from state
  EXPECT_EQ(copy, taken);
  EXPECT_EQ(taken.get(), (nlohmann::json{{"a", 1}}));

  const std::string text = R"({"b":[1,2.5,"x"],"a":null})";
  auto read = codec::from_text<codec::JsonTree>(text);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->get(), nlohmann::json::parse(text));
  // A null is taken by the optional and leaves it empty, instead of making a tree that holds null.
  auto none = codec::from_text<std::optional<codec::JsonTree>>("null");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());
}

TEST(CodecParse, SyntaxErrorsAndLimits) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "expected ident at line 1 column 4"},
      {"1e999", "number out of range at line 1 column 1"},
      {"\n\n  x", "expected value at line 3 column 3"},
  };
  for (const auto& c : cases) {
    auto result = codec::parse(c.text);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error(), c.error) << c.text;
  }
  auto pair = codec::parse("\"\\ud83d\\ude00\\u00e9\"");
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(pair->string(), "\xF0\x9F\x98\x80\xC3\xA9");

  // 127 levels read; 128 fail.
  EXPECT_TRUE(codec::parse(std::string(127, '[') + std::string(127, ']')).ok());
  auto deep = codec::parse(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(deep.ok());
  // Searching from position 0 makes rfind a test for a prefix, so the line and column are left
  // open.
  EXPECT_EQ(deep.error().rfind("recursion limit exceeded", 0), 0u);
}

// Strings are read sixteen bytes at a time: whatever ends a plain run (an
// escape, a quote, a control, a multi-byte or invalid character) is seen
// wherever it falls, and the column of an error is the byte's own.
TEST(CodecParse, StringsFindEveryEndOfAPlainRunAtEveryPosition) {
  const std::string specials[] = {"\\n", "\\u001b", "\\\"", "\xC3\xA9", "\xF0\x9F\x98\x80"};
  for (const std::string& special : specials) {
    for (std::size_t at = 0; at <= 33; ++at) {
      const std::string json =
          "\"" + std::string(at, 'a') + special + std::string(40 - at, 'b') + "\"";
      auto parsed = codec::parse(json);
      ASSERT_TRUE(parsed.ok()) << json;
      ASSERT_EQ(parsed->string(), nlohmann::json::parse(json).get<std::string>()) << json;
    }
  }
  for (const char bad : {'\n', '\x7f', '\xff'}) {
    for (std::size_t at = 0; at <= 33; ++at) {
      const std::string json = "\"" + std::string(at, 'a') + bad + std::string(40 - at, 'b') + "\"";
      auto parsed = codec::parse(json);
      // DEL is above the control characters that JSON forbids in a string, so it reads as plain
      // text.
      if (bad == '\x7f') {
        ASSERT_TRUE(parsed.ok());
        continue;
      }
      ASSERT_FALSE(parsed.ok());
      // One for the opening quote and one because columns start at 1: with at = 0 the bad byte is
      // at column 2.
      EXPECT_NE(parsed.error().find("column " + std::to_string(at + 2)), std::string::npos)
          << parsed.error();
    }
  }
}

// A string of escapes every few bytes (a terminal's output) is written
// through a buffer sized once for it: each kind of escape and character,
// at every alignment against the sixteen-byte copies, reads as the JSON
// library reads it, in a string alone and among others of an object.
TEST(CodecParse, StringsDenseWithEscapesReadWhole) {
  const std::string pieces[] = {"\\u001b[1;1H", "\\u001b",
                                "ab",           "\\n",
                                "\\\"",         "\\\\",
                                "\\/",          "\\u00e9",
                                "\\u20ac",      "\\ud83d\\ude00",
                                "\xC3\xA9",     "\xF0\x9F\x98\x80",
                                "\\t\\r\\b\\f", "0123456789abcdefg",
                                "\\u007f"};
  // Each extra x moves the whole body by one byte, so 0 to 16 brings each piece to each place in a
  // sixteen-byte copy.
  for (std::size_t lead = 0; lead < 17; ++lead) {
    std::string body(lead, 'x');
    for (int round = 0; round < 3; ++round) {
      for (const std::string& piece : pieces) body += piece;
    }
    const std::string alone = "\"" + body + "\"";
    auto parsed = codec::parse(alone);
    ASSERT_TRUE(parsed.ok()) << alone;
    EXPECT_EQ(parsed->string(), nlohmann::json::parse(alone).get<std::string>()) << lead;
    const std::string object = "{\"a\":\"" + body + "\",\"b\":\"\\u001b" + body +
                               "\",\"c\":[\"\",\"\\n\"],\"d\":\"" + body + "\"}";
    auto members = codec::parse(object);
    ASSERT_TRUE(members.ok()) << object;
    // The parser keeps the order of the members and the library sorts them; the keys a to d are
    // already sorted, so the two texts can be compared.
    EXPECT_EQ(codec::to_text(*members), nlohmann::json::parse(object).dump()) << lead;
  }
}

// A long string is not read for its end first: its room is made as its
// value grows. Values around each size where that changes (a short string's
// end, the first room, its doublings), at every alignment against the
// sixteen-byte copies, read as the JSON library reads them, alone and
// before a long rest of the text; and no string keeps the room of all that
// follows it.
TEST(CodecParse, LongStringsGrowTheirRoomAsTheyAreRead) {
  const std::string pieces[] = {"\\u001b[1;1H", "plain text run ", "\\u00e9", "\xF0\x9F\x98\x80",
                                "\\n"};
  // If a value took its room from the length of the rest, these 200000 bytes would break the
  // capacity bound below, which for a value of 1000 bytes is 34768.
  const std::string filler = "{\"k\":\"" + std::string(200000, 'f') + "\"}";
  for (const std::size_t size : {1000u, 1030u, 16370u, 16400u, 32790u, 70000u}) {
    for (std::size_t lead = 0; lead < 17; lead += 4) {
      std::string body(lead, 'x');
      // `size` counts the text with its escapes, and the value is shorter: one round of the five
      // pieces is 39 bytes written and 29 read. Whole pieces are added, so the body may run past
      // `size` by up to fourteen bytes.
      for (std::size_t i = 0; body.size() < size; ++i) body += pieces[i % std::size(pieces)];
      const std::string alone = "\"" + body + "\"";
      auto parsed = codec::parse(alone);
      ASSERT_TRUE(parsed.ok()) << size << " " << lead;
      const std::string expected = nlohmann::json::parse(alone).get<std::string>();
      EXPECT_EQ(parsed->string(), expected) << size << " " << lead;
      const std::string before_more = "[\"" + body + "\"," + filler + "]";
      auto members = codec::parse(before_more);
      ASSERT_TRUE(members.ok()) << size << " " << lead;
      const std::string& value = members->items()[0].string();
      EXPECT_EQ(value, expected) << size << " " << lead;
      EXPECT_LE(value.capacity(), 2 * value.size() + 32 * 1024) << size << " " << lead;
    }
  }
  // Cut anywhere past its first room, a long string still ends where the
  // text ends.
  std::string long_body;
  for (std::size_t i = 0; long_body.size() < 40000; ++i) long_body += pieces[i % std::size(pieces)];
  auto cut = codec::parse("\"" + long_body);
  ASSERT_FALSE(cut.ok());
  // The error stands at the last byte of the text; the one added is the opening quote.
  EXPECT_EQ(cut.error(),
            "EOF while parsing a string at line 1 column " + std::to_string(long_body.size() + 1));
}

// A fault deep in a long string of escapes is reported where it stands.
TEST(CodecParse, FaultsInAStringOfEscapesKeepTheirPlace) {
  const std::string escapes = "\\u001b[m\\u001b[1;2H\\n";
  std::string lead;
  for (int i = 0; i < 10; ++i) lead += escapes;
  // The opening quote is column 1 and the lead fills the columns after it, so the tail starts at
  // lead.size() + 2. Ten times 21 bytes make a lead of 210: the x of a bad escape, second in the
  // tail, is at column 213. The lambda reads `lead` when called, so the loop above has to be done
  // first.
  const auto column_at = [&](std::size_t past_lead) {
    return "line 1 column " + std::to_string(lead.size() + past_lead);
  };
  struct Case {
    std::string tail;
    std::string error;
  } cases[] = {
      {"\\x\"", "invalid escape at " + column_at(3)},
      {"\\u00zz\"", "invalid escape at " + column_at(6)},
      {"\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at " + column_at(2)},
      {"\xff\"", "invalid unicode code point at " + column_at(2)},
      {"\\u00", "EOF while parsing a string at " + column_at(5)},
      {"", "EOF while parsing a string at " + column_at(1)},
  };
  for (const Case& c : cases) {
    auto result = codec::parse("\"" + lead + c.tail);
    ASSERT_FALSE(result.ok()) << c.tail;
    EXPECT_EQ(result.error(), c.error) << c.tail;
  }
}

TEST(CodecParse, RepeatedKeysAndOrderAreKept) {
  // The parser keeps a repeated key as a further member; it is the record reader that refuses one,
  // as with the two `id` keys in the Folder cases.
  auto v = codec::parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v->members().size(), 3u);
  EXPECT_EQ(v->members()[2].key, "b");
  EXPECT_EQ(codec::to_text(*v), R"({"b":1,"a":2,"b":3})");
}

}  // namespace
