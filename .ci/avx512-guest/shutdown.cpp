// Ends the Bochs run from inside the guest: the word "Shutdown" written a
// byte at a time to Bochs's shutdown port makes the emulator quit, which
// neither a halted nor a rebooted guest does. Root only (ioperm).
#include <sys/io.h>

#include <cstdio>

int main() {
  constexpr unsigned short SHUTDOWN_PORT = 0x8900;
  if (ioperm(SHUTDOWN_PORT, 1, 1) != 0) {
    std::perror("shutdown: ioperm");
    return 1;
  }
  for (const char* c = "Shutdown"; *c != '\0'; ++c)
    outb(static_cast<unsigned char>(*c), SHUTDOWN_PORT);
  std::puts("shutdown: Bochs did not stop");
  return 1;
}
