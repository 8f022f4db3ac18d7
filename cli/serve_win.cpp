// serve on Windows: the cross toolchain has neither Qt HTTP Server nor
// libmosquitto, so the bus owner runs on Linux only for now (serve.cpp).
#include "commands.h"
#include "output.h"

int runServe(Session&, const CliOptions&) {
    CliOutput::error(QStringLiteral("serve runs on Linux only in this version."));
    return ExitCode::Usage;
}
