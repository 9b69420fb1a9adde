#include "installer/run.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>

#include "base/format.h"
#include "platform/process.h"

namespace vantelo::installer {
namespace {

// The text from the last "." to the end when no "/" or "\" follows that dot,
// in lower case; empty otherwise.
std::string lowerExtension(const std::string& path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return {};
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

}  // namespace

Result<InstallerCommand> commandFor(const std::string& path, const std::vector<std::string>& extraArgs) {
    const std::string ext = lowerExtension(path);
    if (ext == ".exe") {
        InstallerCommand cmd{path, extraArgs, {}};
        if (cmd.args.empty()) cmd.args = {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"};
        return cmd;
    }
    if (ext == ".msi") {
        InstallerCommand cmd{"msiexec.exe", {}, path + ".log"};
        // msiexec is a Windows program: it gets the paths in its own form.
        cmd.args = {"/i", platform::windowsArgumentPath(path)};
        if (extraArgs.empty()) {
            cmd.args.insert(cmd.args.end(), {"/quiet", "/norestart"});
        } else {
            cmd.args.insert(cmd.args.end(), extraArgs.begin(), extraArgs.end());
        }
        cmd.args.insert(cmd.args.end(), {"/l*v", platform::windowsArgumentPath(cmd.logPath)});
        return cmd;
    }
    return Error("unsupported installer type: " + ext);
}

Status Run(const std::string& path, const std::vector<std::string>& extraArgs) {
    auto cmd = commandFor(path, extraArgs);
    if (!cmd) return std::move(cmd).error();

    platform::ProcessSpec proc;
    proc.program = cmd->program;
    proc.args = cmd->args;
    proc.windows = true;
    Result<std::uint32_t> code = Error("not started");
    if (auto started = platform::startProcess(proc); started) {
        code = (*started)->wait(Context::background());
    } else {
        code = std::move(started).error();
    }
    if (!cmd->logPath.empty()) {
        std::error_code ec;
        std::filesystem::remove(cmd->logPath, ec);  // whatever the outcome; a failure is of no consequence
    }
    if (!code) return Error("running installer", std::move(code).error());
    if (*code != 0) return Error(strprintf("installer exited with code %u", *code));
    // Whoever reads the installed state next (the catalogue) must see this install.
    platform::settleWindowsSystem(std::chrono::seconds(15));
    return {};
}

}  // namespace vantelo::installer
