// The pipelines that the README and the manual page teach, run by bash as
// they stand there, with `b64` on the PATH: the examples, the trampoline
// launch, and the lines that clean a text of stray bytes before decoding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/random_data.h"
#include "support/reference_codec.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace {

struct example {
  const char* line;
  bool in_manual;  // also in the manual page's examples (the README has them all)
};

const example EXAMPLES[] = {
    {"tar c dir | b64 -e /dev/stdin /dev/stdout > dir.txt", true},
    {"tar c dir | b64 -e /dev/stdin /dev/stdout | ssh host 'b64 -d /dev/stdin /dev/stdout | tar x'",
     false},
    {"for f in part1 part2 part3; do b64 -e \"$f\" /dev/stdout >> parts.txt; done", true},
    {"b64 -d parts.txt whole", true},
};

// The manual page writes each hyphen as \- and each backslash as \e.
std::string as_roff(const std::string& line) {
  std::string r;
  for (const char c : line) {
    if (c == '-') {
      r += "\\-";
    } else if (c == '\\') {
      r += "\\e";
    } else {
      r += c;
    }
  }
  return r;
}

child_result run_bash(const std::string& cwd, const std::string& script, const std::string& path) {
  child_run run;
  run.path = "/bin/bash";
  run.argv = {"bash", "-c", script};
  run.cwd = cwd;
  run.set_env = {"PATH=" + path};
  run.time_limit = 120;
  return run_child(run);
}

}  // namespace

TEST(Examples, StandInTheReadmeAndTheManualPage) {
  const std::string readme = read_file(B64_SOURCE_DIR "/README.md");
  const std::string manual = read_file(B64_SOURCE_DIR "/doc/b64.1.in");
  for (const example& e : EXAMPLES) {
    EXPECT_NE(readme.find(std::string(e.line) + "\n"), std::string::npos)
        << "README lacks: " << e.line;
    if (e.in_manual) {
      EXPECT_NE(manual.find(as_roff(e.line) + "\n"), std::string::npos)
          << "manual lacks: " << e.line;
    }
  }
}

TEST(Examples, RunAsTheyStand) {
  temp_dir top;
  const std::string here = top / "here";
  std::filesystem::create_directories(here + "/dir/sub");
  std::filesystem::create_directories(top / "remote");
  std::mt19937 rng(5);
  const std::string a = random_bytes(rng, 300000), b = random_bytes(rng, 1001);
  write_file(here + "/dir/a", a);
  write_file(here + "/dir/sub/b", b);
  // Lengths that leave one and two bytes over: the texts end in pads.
  const std::string parts[] = {random_bytes(rng, 1000), random_bytes(rng, 2),
                               random_bytes(rng, 100001)};
  for (int i = 0; i < 3; ++i) write_file(here + "/part" + std::to_string(i + 1), parts[i]);

  // The remote shell of the example is bash in another directory.
  std::string script = "set -eo pipefail\nssh() { shift; (cd ../remote && bash -c \"$1\"); }\n";
  for (const example& e : EXAMPLES) script += std::string(e.line) + "\n";
  const char* path = std::getenv("PATH");
  const child_result got =
      run_bash(here, script, tool_bin_dir(top.path) + ":" + (path ? path : "/usr/bin:/bin"));
  ASSERT_FALSE(got.timed_out);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.out, "");

  const child_result tar = run_bash(here, "tar c dir", path ? path : "/usr/bin:/bin");
  ASSERT_EQ(tar.status, 0) << tar.err;
  EXPECT_TRUE(read_file(here + "/dir.txt") == reference_encode(tar.out))
      << "dir.txt is not the archive's text";
  EXPECT_TRUE(read_file(top / "remote/dir/a") == a);
  EXPECT_TRUE(read_file(top / "remote/dir/sub/b") == b);
  EXPECT_TRUE(read_file(here + "/parts.txt") ==
              reference_encode(parts[0]) + reference_encode(parts[1]) + reference_encode(parts[2]));
  EXPECT_TRUE(read_file(here + "/whole") == parts[0] + parts[1] + parts[2]);
}

// The trampoline launch of the README, with the tool itself (a link to it)
// as the `b64` on the PATH. Unrepaired, the tool would take its own path for
// the option and print the usage message.
TEST(Examples, TrampolineLaunchRunsAsItStands) {
  if (child_emulated) GTEST_SKIP() << "the emulator, not the launch, would set the tool's entry 0";
  const std::string example =
      "printf 'hello\\n' > in.bin\n"
      "BACKCOMPAT_HAS_TRAMPOLINE=1 BACKCOMPAT_TRAMPOLINE_ARGV0=b64 \\\n"
      "  bash -c 'exec -a /t/tramp \"$0\" \"$0\" -e in.bin in.txt' \"$(command -v b64)\"\n";
  ASSERT_NE(read_file(B64_SOURCE_DIR "/README.md").find(example), std::string::npos)
      << "README lacks the trampoline example";
  temp_dir top;
  std::filesystem::create_directories(top / "bin");
  std::filesystem::create_symlink(std::filesystem::absolute(B64_BINARY), top / "bin/b64");
  const char* path = std::getenv("PATH");
  const child_result got =
      run_bash(top.path, "set -e\n" + example, top / "bin:" + (path ? path : "/usr/bin:/bin"));
  ASSERT_FALSE(got.timed_out);
  EXPECT_EQ(got.status, 0) << got.out << got.err;
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(read_file(top / "in.txt"), reference_encode("hello\n"));
}

// ---- Texts with stray bytes, and the lines that clean them -----------------

namespace {

// A text and the bytes that it stands for once cleaned.
struct stray_text {
  std::string text;
  std::string bytes;
};

// The text of `bytes` in lines of 76, as `base64` and mail programs write it.
std::vector<std::string> lines_of_76(const std::string& bytes) {
  std::string all = reference_encode(bytes);
  all.erase(std::remove(all.begin(), all.end(), '\n'), all.end());
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < all.size(); at += 76) lines.push_back(all.substr(at, 76));
  return lines;
}

std::string joined(const std::vector<std::string>& lines, const std::string& end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// Spaces and tabs after the lines, as a terminal or an editor leaves them,
// and a few inside one.
stray_text blanks(std::mt19937& rng) {
  const std::string bytes = random_bytes(rng, 20000);
  std::vector<std::string> lines = lines_of_76(bytes);
  const char* ends[] = {" ", "\t", "  \t ", ""};
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == 7) lines[i].insert(30, " \t ");
    text += lines[i] + ends[i % 4] + "\n";
  }
  return {text, bytes};
}

// A one-part message whose body is the text, its lines ended as `end`.
stray_text mime_message(std::mt19937& rng, const std::string& end) {
  const std::string bytes = random_bytes(rng, 10000);
  const std::string headers =
      joined({"From: Someone <someone@example.org>", "To: b64@example.org", "Subject: the data",
              "MIME-Version: 1.0", "Content-Type: application/octet-stream; name=\"data.bin\"",
              "Content-Transfer-Encoding: base64", ""},
             end);
  return {headers + joined(lines_of_76(bytes), end), bytes};
}
stray_text mime_crlf(std::mt19937& rng) { return mime_message(rng, "\r\n"); }
stray_text mime_lf(std::mt19937& rng) { return mime_message(rng, "\n"); }

// Saved by a Windows editor: CR LF line ends after a UTF-8 byte-order mark.
stray_text utf8_bom(std::mt19937& rng) {
  const std::string bytes = random_bytes(rng, 5000);
  return {"\xEF\xBB\xBF" + joined(lines_of_76(bytes), "\r\n"), bytes};
}

// The same text saved as UTF-16, little-endian with its byte-order mark.
stray_text utf16(std::mt19937& rng) {
  const stray_text utf8 = utf8_bom(rng);
  std::string text = "\xFF\xFE";
  for (std::size_t i = 3; i < utf8.text.size(); ++i) text += std::string{utf8.text[i], '\0'};
  return {text, utf8.bytes};
}

// All of it, and bytes no other line takes: a zero byte, a no-break space
// in Latin-1 and in UTF-8, a form feed.
stray_text mixed(std::mt19937& rng) {
  const std::string bytes = random_bytes(rng, 20000);
  const std::vector<std::string> lines = lines_of_76(bytes);
  const std::string strays[] = {" ", "\t", std::string(1, '\0'), "\xA0", "\xC2\xA0", "\f", "\r"};
  std::string text = "\xEF\xBB\xBF";
  for (std::size_t i = 0; i < lines.size(); ++i) text += lines[i] + strays[i % 7] + "\r\n";
  return {text, bytes};
}

struct cleanup {
  const char* name;
  const char* line;  // as the README and the manual page have it
  const char* text_file;
  const char* bytes_file;
  stray_text (*make)(std::mt19937&);  // null: a real certificate
  friend void PrintTo(const cleanup& c, std::ostream* os) { *os << c.name; }
};

const cleanup CLEANUPS[] = {
    {"blanks", "tr -d ' \\t' < pasted.txt | b64 -d /dev/stdin data.bin", "pasted.txt", "data.bin",
     blanks},
    {"pem", "sed '/^-----/d' cert.pem | b64 -d /dev/stdin cert.der", "cert.pem", "cert.der",
     nullptr},
    {"mime_crlf", "sed '1,/^\\r*$/d' message.eml | b64 -d /dev/stdin attachment.bin", "message.eml",
     "attachment.bin", mime_crlf},
    {"mime_lf", "sed '1,/^\\r*$/d' message.eml | b64 -d /dev/stdin attachment.bin", "message.eml",
     "attachment.bin", mime_lf},
    {"utf8_bom", "sed '1s/^\\xEF\\xBB\\xBF//' saved.txt | b64 -d /dev/stdin data.bin", "saved.txt",
     "data.bin", utf8_bom},
    {"utf16", "iconv -f UTF-16 -t ASCII saved16.txt | b64 -d /dev/stdin data.bin", "saved16.txt",
     "data.bin", utf16},
    {"any", "tr -cd 'A-Za-z0-9+/=\\n' < any.txt | b64 -d /dev/stdin data.bin", "any.txt",
     "data.bin", mixed},
};

// The full path of a program on the PATH, or "".
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    std::string p = (end == at ? "." : dirs.substr(at, end - at)) + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
    at = end + 1;
  }
  return "";
}

// Up to `count` certificates of the system's store, as PEM files, with
// their DER as openssl writes it; empty, with the reason in `why`, when
// there are none or no openssl.
std::vector<stray_text> system_certificates(std::size_t count, std::string& why) {
  const std::string openssl = find_program("openssl");
  if (openssl.empty()) {
    why = "openssl is not installed";
    return {};
  }
  std::vector<std::string> paths;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/etc/ssl/certs", error)) {
    if (entry.path().extension() == ".pem") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<stray_text> certificates;
  for (const std::string& path : paths) {
    if (certificates.size() == count) break;
    child_run run;
    run.path = openssl;
    run.argv = {"openssl", "x509", "-in", path, "-outform", "DER"};
    const child_result der = run_child(run);
    if (der.status == 0 && !der.out.empty()) certificates.push_back({read_file(path), der.out});
  }
  if (certificates.empty()) why = "no PEM certificate in /etc/ssl/certs that openssl reads";
  return certificates;
}

// Whether openssl takes `der` for a certificate.
bool openssl_reads_der(const std::string& der) {
  child_run run;
  run.path = find_program("openssl");
  run.argv = {"openssl", "x509", "-inform", "DER", "-noout"};
  run.input = der;
  return run_child(run).status == 0;
}

class Cleanup : public testing::TestWithParam<cleanup> {};

}  // namespace

TEST(Cleanups, StandInTheReadmeAndTheManualPage) {
  const std::string readme = read_file(B64_SOURCE_DIR "/README.md");
  const std::string manual = read_file(B64_SOURCE_DIR "/doc/b64.1.in");
  for (const cleanup& c : CLEANUPS) {
    EXPECT_NE(readme.find("  " + std::string(c.line) + " "), std::string::npos)
        << "README lacks: " << c.line;
    EXPECT_NE(manual.find("\n" + as_roff(c.line) + "\n"), std::string::npos)
        << "manual lacks: " << c.line;
  }
}

// Each text decodes to other bytes as it is, with status 0, and to the
// bytes it stands for through its line, run by bash as it stands.
TEST_P(Cleanup, GivesTheBytesOfTheText) {
  const cleanup& c = GetParam();
  std::vector<stray_text> texts;
  if (c.make != nullptr) {
    std::mt19937 rng(64);
    texts.push_back(c.make(rng));
  } else {
    std::string why;
    texts = system_certificates(3, why);
    if (texts.empty()) GTEST_SKIP() << why;
  }
  const char* path = std::getenv("PATH");
  for (const stray_text& t : texts) {
    temp_dir top;
    write_file(top / c.text_file, t.text);
    const child_result raw = run_b64({"-d", top / c.text_file, top / "raw"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    ASSERT_NE(read_file(top / "raw"), t.bytes) << "the text has no stray bytes to clean";
    if (c.make == nullptr) {
      EXPECT_FALSE(openssl_reads_der(read_file(top / "raw")));
    }

    const std::string bin = tool_bin_dir(top.path);
    const child_result got = run_bash(top.path, std::string("set -o pipefail\n") + c.line,
                                      bin + ":" + (path ? path : "/usr/bin:/bin"));
    ASSERT_FALSE(got.timed_out);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, "");
    EXPECT_TRUE(read_file(top / c.bytes_file) == t.bytes)
        << c.bytes_file << " is not the bytes of " << c.text_file;
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, Cleanup, testing::ValuesIn(CLEANUPS),
                         [](const testing::TestParamInfo<cleanup>& info) {
                           return std::string(info.param.name);
                         });

// The README's figure: 4,500,000 bytes as `base64` writes them, lines of
// 76, with a space after each line, decode to 4,559,211 bytes.
TEST(Cleanups, TrailingSpacesGiveTheReadmesLength) {
  ASSERT_NE(read_file(B64_SOURCE_DIR "/README.md").find("decodes to 4,559,211 bytes"),
            std::string::npos);
  std::mt19937 rng(76);
  const std::string bytes = random_bytes(rng, 4500000);
  temp_dir dir;
  write_file(dir / "text", joined(lines_of_76(bytes), " \n"));
  const child_result got = run_b64({"-d", dir / "text", dir / "out"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(read_file(dir / "out").size(), 4559211u);
}
