// The licence notice that -license prints. B64_VERSION is project(VERSION)
// and B64_LICENSE_TEXT the text of LICENSE, both set by the build, so that
// the version and the licence are each stated in one place only.
#include "cli/license_text.h"
#include "cli/messages.h"

const char license_notice[] =
    "b64 " B64_VERSION ": Base64 file encoder and decoder.\n\n" B64_LICENSE_TEXT;
