// The start-up compatibility shim: the program's main function. It repairs
// the argument vector after a trampoline launch, switches off the platform
// checks it is asked to, and then runs the tool.
#pragma once

// What the trampoline repair did. Only name_too_long stops the process, and
// backcompat_main is the one place that reports it.
enum class repair_result {
  not_asked,          // BACKCOMPAT_HAS_TRAMPOLINE absent: nothing touched
  repaired,           // entry 0 dropped, the name in place of the path
  nothing_to_repair,  // fewer than two entries; only the variables removed
  name_too_long,      // the name does not fit in entry 1; nothing changed
};

// Repairs, in place, an argument block laid out as the kernel lays it out:
// the 64-bit count word directly before argv[0], and the argument strings one
// after another, entry 0 first. May move argv back by one entry and changes
// argc; sets the process name after a repair.
repair_result repair_trampoline_launch(int& argc, char**& argv);

// Switches off the file-descriptor sanitizer and heap memory tagging when
// BACKCOMPAT_DISABLE_FDSAN and BACKCOMPAT_DISABLE_MTAG ask for it and the
// platform has the calls.
void apply_platform_switches();

int backcompat_main(int argc, char** argv, char** envp);
