#pragma once

namespace Application {
// Start-up, message loop and shutdown of the program; returns the exit code.
int run(int argc, char *argv[]);
} // namespace Application
