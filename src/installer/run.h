#pragma once
// Runs a downloaded, already verified installer silently and waits for it.
#include <string>
#include <vector>

#include "base/result.h"

namespace vantelo::installer {

// How an installer is started: a setup program (".exe", Inno Setup switches)
// directly, a Windows Installer package (".msi") through msiexec.exe.
struct InstallerCommand {
    std::string program;            // the installer itself, or "msiexec.exe"
    std::vector<std::string> args;  // exactly what the program receives
    std::string logPath;            // the MSI log on this system; empty for a setup program
};

// The command for the installer at `path`. `extraArgs` (the release's own
// arguments) replace the default switches when there is at least one. Fails
// with "unsupported installer type: %s" for any extension (compared in lower
// case) other than ".exe" and ".msi".
Result<InstallerCommand> commandFor(const std::string& path, const std::vector<std::string>& extraArgs);

// Runs the installer and waits for it without a time limit. Fails with
// "installer exited with code %d" (the whole 32-bit code, unsigned) for any
// code but 0, and "running installer: %w" when it could not be started or
// waited for. An MSI package's log is deleted afterwards whatever the outcome.
Status Run(const std::string& path, const std::vector<std::string>& extraArgs);

}  // namespace vantelo::installer
