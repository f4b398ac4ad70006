// Ends the Bochs run from inside the guest: the word "Shutdown" written a
// byte at a time to Bochs's shutdown port makes the emulator quit, which
// neither a halted nor a rebooted guest does. Root only (ioperm). What the
// guest printed on its console is sent out of the serial port first:
// Bochs would quit with the rest of it unsent.
#include <sys/io.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

int main() {
  constexpr unsigned short SHUTDOWN_PORT = 0x8900;
  tcdrain(STDOUT_FILENO);
  if (ioperm(SHUTDOWN_PORT, 1, 1) != 0) {
    std::perror("shutdown: ioperm");
    return 1;
  }
  for (const char* c = "Shutdown"; *c != '\0'; ++c)
    outb(static_cast<unsigned char>(*c), SHUTDOWN_PORT);
  std::puts("shutdown: Bochs did not stop");
  return 1;
}
