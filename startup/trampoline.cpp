// The trampoline repair. A trampoline starts the program with its own name
// as entry 0 and the program's path as entry 1; the repair drops entry 0 and
// puts the chosen name in place of the path, inside the argument block
// itself, so that the process looks as if it had been started directly.
#include <sys/prctl.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "startup/backcompat.h"

namespace {

static_assert(sizeof(char*) == sizeof(std::int64_t), "the count word is one pointer wide");

// The kernel's argument-count word, directly before entry 0.
std::int64_t count_word(char** argv) {
  std::int64_t word;
  std::memcpy(&word, argv - 1, sizeof word);
  return word;
}

void set_count_word(char** argv, std::int64_t word) { std::memcpy(argv - 1, &word, sizeof word); }

void forget_trampoline() {
  unsetenv("BACKCOMPAT_HAS_TRAMPOLINE");
  unsetenv("BACKCOMPAT_TRAMPOLINE_ARGV0");
}

}  // namespace

repair_result repair_trampoline_launch(int& argc, char**& argv) {
  if (std::getenv("BACKCOMPAT_HAS_TRAMPOLINE") == nullptr) return repair_result::not_asked;

  // A start-up that dropped entry 0 hands on a vector whose preceding word is
  // that entry's pointer, not the count: step back to the whole vector.
  if (count_word(argv) != static_cast<std::int64_t>(argc)) {
    argv -= 1;
    argc += 1;
  }
  if (argc < 2) {
    forget_trampoline();
    return repair_result::nothing_to_repair;
  }

  // Without a name the path itself stays, as in a direct start by that path.
  const char* name = std::getenv("BACKCOMPAT_TRAMPOLINE_ARGV0");
  if (name == nullptr) name = argv[1];
  const std::size_t name_len = std::strlen(name);
  const std::size_t path_len = std::strlen(argv[1]);
  if (name_len > path_len) return repair_result::name_too_long;

  // The name takes the tail of the path, ending on the path's terminator.
  char* const new_entry1 = argv[1] + (path_len - name_len);
  if (name != argv[1]) std::strcpy(new_entry1, name);
  argv[1] = new_entry1;

  // Slide the name and every later string down to the block's start, and
  // clear the bytes freed at its end; nothing past the old end is touched.
  char* const block = argv[0];
  char* const last = argv[argc - 1];
  const std::size_t shift = static_cast<std::size_t>(new_entry1 - block);
  const std::size_t count = static_cast<std::size_t>(last - new_entry1) + std::strlen(last) + 1;
  std::memmove(block, block + shift, count);
  std::memset(block + count, 0, shift);

  // A failed rename changes nothing the tool relies on.
  prctl(PR_SET_NAME, block);
  errno = 0;

  for (int i = 1; i < argc; ++i) argv[i - 1] = argv[i] - shift;
  argv[argc - 1] = nullptr;
  if (count_word(argv) == static_cast<std::int64_t>(argc)) set_count_word(argv, argc - 1);
  argc -= 1;

  forget_trampoline();
  return repair_result::repaired;
}
