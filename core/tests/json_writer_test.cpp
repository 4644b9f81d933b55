#include "core/json_writer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "test_support/release_recorder.hpp"

namespace ashvelins::json_writer {
namespace {

using namespace std::string_literals;

// Every text the JSON library can write comes out byte for byte as it writes it, nested in
// objects and arrays.
TEST(SecretJsonWriter, WritesWhatTheJsonLibraryWrites) {
  const std::vector<std::string> texts = {
      "",
      "plain",
      R"(quote " and backslash \ and slash /)",
      "tab\tnewline\ncarriage\rback\bfeed\f",
      "nul \0 and \x01 \x1f \x7f"s,
      "p\xC3\xA4sswort \xF0\x9F\x94\x91 \xE2\x80\xA8",
  };
  for (const std::string& text : texts) {
    SecretJsonWriter out;
    out.begin_object();
    out.key("list");
    out.begin_array();
    out.string(text);
    out.number(18446744073709551615u);
    out.boolean(false);
    out.null();
    out.begin_object();
    out.end_object();
    out.end_array();
    out.key(text);
    out.boolean(true);
    out.end_object();
    const auto written = out.finish();
    ASSERT_TRUE(written.has_value()) << text;
    nlohmann::ordered_json expected;
    expected["list"] = {text, 18446744073709551615u, false, nullptr,
                        nlohmann::ordered_json::object()};
    expected[text] = true;
    EXPECT_EQ(written->view(), expected.dump()) << text;
  }
}

// Long plain runs are passed over several bytes at a time: a byte that needs an escape is
// found at every position of such a run and beside every other, also next to bytes whose
// arithmetic borrows (0x20, 0x21, 0x7f, 0x80 and above).
TEST(SecretJsonWriter, EscapesEachByteWhereverItStandsInALongText) {
  const std::string specials = "\"\\\x00\x01\x08\x0a\x1f"s;
  const std::string fillers[] = {"abcdefghijklmnopqrstuvwxyz0123456789",
                                 "\x20\x21\x7f\xc3\xa4\xe2\x82\xac\x20\x21 #$[]^_`{|}~\x7f"s};
  for (const std::string& filler : fillers) {
    for (const char special : specials) {
      for (std::size_t at = 0; at <= filler.size(); ++at) {
        std::string text = filler;
        text.insert(at, 1, special);
        if (at + 3 <= text.size()) text.insert(at + 3, 1, special);  // a second, close by
        if (!utf8::is_valid(text)) continue;  // split a character of the filler
        SecretJsonWriter out;
        out.string(text);
        const auto written = out.finish();
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(written->view(), nlohmann::json(text).dump())
            << "byte " << static_cast<int>(special) << " at " << at;
      }
    }
  }
}

TEST(SecretJsonWriter, RefusesTextThatIsNotUtf8AndWipesWhatItWrote) {
  for (const std::string& bad : {"bad \xC3 byte"s, "\xFF"s, "\xED\xA0\x80"s, "\xC0\xAF"s}) {
    testing::ReleaseRecorder recorder;
    {
      SecretJsonWriter out;
      out.begin_array();
      out.string("secret before");
      out.string(bad);
      out.string("secret after");
      out.end_array();
      const auto written = out.finish();
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error().kind, WriteError::Kind::IllFormedUtf8);
    }
    recorder.stop();
    EXPECT_FALSE(recorder.releases().empty());
    EXPECT_TRUE(recorder.all_zeroed());
  }
  EXPECT_EQ(message(WriteError{WriteError::Kind::IllFormedUtf8}),
            "A text is not valid UTF-8 and cannot be written as JSON.");
}

}  // namespace
}  // namespace ashvelins::json_writer
