// How messages show a path: ordinary names as they are, others quoted the
// way shells read them, always on one line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/messages.h"
#include "tests/harness/process.h"

namespace {

// The length returned leaves out the terminating null, so a result that fits is strictly shorter
// than the buffer.
std::string quoted(const std::string& path) {
  char buf[256];
  const std::size_t len = quote_path(path.c_str(), buf, sizeof buf);
  EXPECT_LT(len, sizeof buf);
  return std::string(buf, len);
}

// PrintTo shows the path escaped, so control bytes in a case don't reach the test log raw.
struct quote_case {
  std::string path;
  std::string shown;
  friend void PrintTo(const quote_case& c, std::ostream* os) {
    *os << testing::PrintToString(c.path);
  }
};

class Quote : public testing::TestWithParam<quote_case> {};

TEST_P(Quote, Shows) { EXPECT_EQ(quoted(GetParam().path), GetParam().shown); }

// A "~" or "#" is special to a shell at the start of a word, so "a~b#c" stays bare here while
// "~user" and "#1" are quoted below. Well-formed UTF-8 of two, three and four bytes passes
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Ordinary, Quote,
    testing::Values(quote_case{"in.bin", "in.bin"},
                    quote_case{"/tmp/b64-test-x/out", "/tmp/b64-test-x/out"}, quote_case{"-", "-"},
                    quote_case{"a,b:c@d%e+f_g]", "a,b:c@d%e+f_g]"}, quote_case{"a~b#c", "a~b#c"},
                    quote_case{"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
                    quote_case{"\xe6\x97\xa5\xf0\x9f\x98\x80", "\xe6\x97\xa5\xf0\x9f\x98\x80"}));

// Nothing can be escaped inside single quotes, so an apostrophe closes them, stands as \' and
// reopens them: it's becomes 'it'\''s'. An empty name needs '' to remain a word at all.
INSTANTIATE_TEST_SUITE_P(Quoted, Quote,
                         testing::Values(quote_case{"", "''"}, quote_case{"a b", "'a b'"},
                                         quote_case{"it's", "'it'\\''s'"},
                                         quote_case{"'", "''\\'''"}, quote_case{"$HOME", "'$HOME'"},
                                         quote_case{"a\\b", "'a\\b'"},
                                         quote_case{"~user", "'~user'"}, quote_case{"#1", "'#1'"},
                                         quote_case{"{a,b}", "'{a,b}'"}, quote_case{"a*", "'a*'"},
                                         quote_case{"x=1", "'x=1'"}, quote_case{"a\"b", "'a\"b'"},
                                         quote_case{"a|b;c&d", "'a|b;c&d'"},
                                         quote_case{"(a)<b>", "'(a)<b>'"},
                                         quote_case{"`a`", "'`a`'"}, quote_case{"a!", "'a!'"},
                                         quote_case{"[a]?", "'[a]?'"}, quote_case{"a^b", "'a^b'"}));

// Escaped bytes stand in a $'...' part between plain quoted parts, and neighbours share one: a,
// tab, line feed, b gives 'a'$'\t\n''b'. A name that starts with such a byte still opens with ''.
// Bytes without a letter escape take three octal digits, so 0xc3 is \303.
INSTANTIATE_TEST_SUITE_P(
    Escaped, Quote,
    testing::Values(quote_case{"a\nb", "'a'$'\\n''b'"}, quote_case{"\nb", "''$'\\n''b'"},
                    quote_case{"a\n", "'a'$'\\n'"}, quote_case{"a\t\nb", "'a'$'\\t\\n''b'"},
                    quote_case{"tab\there", "'tab'$'\\t''here'"},
                    quote_case{"\r\a\b\f\v", "''$'\\r\\a\\b\\f\\v'"},
                    quote_case{"\x1b[1m", "''$'\\033''[1m'"}, quote_case{"a\x7f", "'a'$'\\177'"},
                    quote_case{"\x01", "''$'\\001'"}, quote_case{"it's\n", "'it'\\''s'$'\\n'"},
                    // Bytes that are not UTF-8, cut or overlong sequences, C1 controls
                    // and the line and paragraph separators.
                    quote_case{"\xff", "''$'\\377'"}, quote_case{"caf\xc3", "'caf'$'\\303'"},
                    quote_case{"\xc0\xaf", "''$'\\300\\257'"},
                    quote_case{"\xc2\x85", "''$'\\302\\205'"},
                    quote_case{"a\xe2\x80\xa8", "'a'$'\\342\\200\\250'"},
                    quote_case{"\xed\xa0\x80", "''$'\\355\\240\\200'"}));

// Whatever the name holds, the form shown is one line without control bytes
// and reads back in bash as the name: each byte value in three positions.
TEST(QuoteReadsBack, EveryByteInBash) {
  std::vector<std::string> names;
  // Starts at 1 because a null would end the C string given to quote_path.
  for (int b = 1; b < 256; ++b) {
    const std::string c(1, static_cast<char>(b));
    names.push_back(c);
    names.push_back("x" + c + "y");
    names.push_back("it's " + c + c);
  }
  // printf repeats its format for each argument, so every name comes back followed by a null, the
  // one byte no name here holds.
  std::string script = "printf '%s\\0'";
  for (const std::string& n : names) {
    const std::string shown = quoted(n);
    for (const char c : shown) {
      // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20
      // without the cast.
      ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << testing::PrintToString(n);
    }
    script += " " + shown;
  }
  child_run run;
  // The $'...' form is not understood by every sh, so bash is named outright.
  run.path = "/bin/bash";
  run.argv = {"bash", "-c", script};
  const child_result got = run_child(run);
  ASSERT_EQ(got.status, 0) << got.err;
  std::vector<std::string> read_back;
  for (std::size_t at = 0, nul; (nul = got.out.find('\0', at)) != std::string::npos; at = nul + 1)
    read_back.push_back(got.out.substr(at, nul - at));
  // A form read as two words would shift all later names, so the counts must agree before
  // comparing by index.
  ASSERT_EQ(read_back.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(read_back[i], names[i]) << quoted(names[i]);
}

// A buffer too small still gets a terminated prefix and the full length.
TEST(QuoteBuffer, TooSmall) {
  // The full form 'a b' takes 5 characters; four bytes hold its first three and the null.
  char buf[4];
  EXPECT_EQ(quote_path("a b", buf, sizeof buf), 5u);
  EXPECT_STREQ(buf, "'a ");
}

}  // namespace
