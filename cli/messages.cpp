// The messages: the usage message, one line per failed conversion with the
// path quoted where it must be, and the check that standard output took
// what was printed there.
#include "cli/messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "io/write_all.h"

namespace {

// Text for one descriptor, written through the one write loop (never
// stdio, whose loop asks a write that takes nothing again for ever). It goes
// out in one write when it fits here (a message with any sane path, the
// notice, the usage), so that it is not torn among other writers of the
// same standard error. After a failed write the rest is dropped.
struct message_line {
  explicit message_line(int to) : fd(to) {}
  int fd;
  std::size_t len = 0;
  int error = 0;  // errno of the first write that failed; 0 while all went out
  std::uint8_t buf[4096];
  void put(char c) {
    if (len == sizeof buf) flush();
    buf[len++] = static_cast<std::uint8_t>(c);
  }
  void put(const char* s) {
    while (*s != '\0') put(*s++);
  }
  bool flush() {
    if (error == 0 && len > 0 && !write_all(fd, buf, len)) error = errno;
    len = 0;
    return error == 0;
  }
};

// Text meant for standard output that did not all reach it: one line on
// standard error, and false.
bool standard_output_written(message_line& out) {
  if (out.flush()) return true;
  message_line err{2};
  err.put("b64: cannot write standard output: ");
  err.put(std::strerror(out.error));
  err.put('\n');
  err.flush();
  return false;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the printable UTF-8 character at p, or 0 when the byte at p
// must be shown as an escape: a control byte, or one that starts no valid
// sequence. C1 controls and the line and paragraph separators count as
// control characters: a terminal may break the line at them.
std::size_t printable_length(const unsigned char* p) {
  const unsigned char c = p[0];
  if (c < 0x20 || c == 0x7F) return 0;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return is_continuation(p[1]) && !(c == 0xC2 && p[1] < 0xA0) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!is_continuation(p[1]) || !is_continuation(p[2])) return 0;
    if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F)) return 0;  // overlong, surrogate
    if (c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!is_continuation(p[1]) || !is_continuation(p[2]) || !is_continuation(p[3])) return 0;
    if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F))
      return 0;  // overlong, past U+10FFFF
    return 4;
  }
  return 0;
}

// Whether a name has to be quoted to be read back as one word by a shell:
// the characters a shell treats specially ('#' and '~' only first), and
// anything shown as an escape.
bool needs_quotes(const unsigned char* s) {
  if (s[0] == '\0') return true;
  for (const unsigned char* p = s; *p != '\0';) {
    const std::size_t n = printable_length(p);
    if (n == 0) return true;
    if (n == 1) {
      if (std::strchr(" !\"$&'()*;<=>?[\\^`|", *p) != nullptr) return true;
      if ((*p == '#' || *p == '~') && p == s) return true;
      if (*p == '{' || *p == '}') return true;  // brace expansion: {a,b}
    }
    p += n;
  }
  return false;
}

// The letter of the shell's $'...' escape for a control byte, or 0 where
// it has none and takes three octal digits.
char escape_letter(unsigned char c) {
  switch (c) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\v':
      return 'v';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    default:
      return '\0';
  }
}

// Writes the name through put(char): as it is, or in single quotes, a quote
// inside as '\'' and escapes in $'...' between quoted runs.
template <class Put>
void put_path(const char* path, Put put) {
  const auto* s = reinterpret_cast<const unsigned char*>(path);
  if (!needs_quotes(s)) {
    for (const unsigned char* p = s; *p != '\0'; ++p) put(static_cast<char>(*p));
    return;
  }
  auto put_text = [&](const char* text) {
    while (*text != '\0') put(*text++);
  };
  bool escaping = false;  // inside $'...'
  put('\'');
  for (const unsigned char* p = s; *p != '\0';) {
    const std::size_t n = printable_length(p);
    if (n == 0) {
      if (!escaping) put_text("'$'");
      escaping = true;
      put('\\');
      if (const char letter = escape_letter(*p); letter != '\0') {
        put(letter);
      } else {
        put(static_cast<char>('0' + (*p >> 6)));
        put(static_cast<char>('0' + ((*p >> 3) & 7)));
        put(static_cast<char>('0' + (*p & 7)));
      }
      ++p;
      continue;
    }
    if (escaping) put_text("''");
    escaping = false;
    for (std::size_t i = 0; i < n; ++i, ++p) {
      if (*p == '\'') {
        put_text("'\\''");
      } else {
        put(static_cast<char>(*p));
      }
    }
  }
  put('\'');
}

}  // namespace

std::size_t quote_path(const char* path, char* out, std::size_t size) {
  std::size_t len = 0;
  put_path(path, [&](char c) {
    if (len + 1 < size) out[len] = c;
    ++len;
  });
  if (size > 0) out[len < size ? len : size - 1] = '\0';
  return len;
}

bool print_usage(const char* program) {
  message_line out{1};
  out.put("You forgot something, dear user.\nHave you tried ");
  out.put(program);
  out.put(" [-e/-d] infile outfile?");
  return standard_output_written(out);
}

bool print_notice() {
  message_line out{1};
  out.put(license_notice);
  out.put('\n');
  if (out.flush()) {
    // What a file system reports only at a close: closing a duplicate asks
    // for it and leaves descriptor 1 to the caller.
    const int dup = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (dup >= 0 && close(dup) != 0) out.error = errno;
  }
  return standard_output_written(out);
}

void print_failure(b64_result result, const char* in_path, const char* out_path) {
  const char* what = "";
  const char* path = out_path;
  const char* after = "";  // words after the path
  message_line line{2};
  auto put_name = [&line](const char* name) { put_path(name, [&line](char c) { line.put(c); }); };
  switch (result.failure) {
    case b64_failure::none:
      return;
    case b64_failure::same_file:
      line.put("b64: ");
      put_name(out_path);
      line.put(": output is the input file, refusing to overwrite it\n");
      line.flush();
      return;
    case b64_failure::open_input:
      what = "cannot open ";
      path = in_path;
      break;
    case b64_failure::read_input:
      what = "cannot read ";
      path = in_path;
      break;
    case b64_failure::open_output:
      what = "cannot open ";
      after = " for writing";
      break;
    case b64_failure::create_output:
      what = "cannot create ";
      break;
    case b64_failure::empty_output:
      what = "cannot empty ";
      break;
    case b64_failure::write_output:
      what = "cannot write ";
      break;
    case b64_failure::close_output:
      what = "cannot close ";
      break;
  }
  line.put("b64: ");
  line.put(what);
  put_name(path);
  line.put(after);
  line.put(": ");
  line.put(std::strerror(result.error));
  line.put('\n');
  line.flush();
}
