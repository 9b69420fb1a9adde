/*
 * Wraps the osslsigncode program, run with captured output under a background context, to verify a
 * file's embedded signature and to pull out its DER bytes. The verify run gets one trust bundle.
 * That bundle is either the system file itself or a scratch file joining the system file with the
 * build's extra bundle. The scratch file lives inside the returned TrustBundleFile, so that object
 * must outlive the tool run. The probe for the revocation option runs the tool once per process
 * and is cached.
 */
#include "platform/linux/authenticode_tool.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/context.h"
#include "base/format.h"
#include "platform/process.h"
#include "vantelo/build_config.h"

namespace vantelo::platform::authenticode {
namespace {

constexpr const char* kTool = "osslsigncode";
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// A file that cannot be opened yields an empty string, which the callers treat as no content.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Result<ProcessOutcome> runTool(std::vector<std::string> args) {
    ProcessSpec proc;
    proc.program = kTool;
    proc.args = std::move(args);
    proc.captureOutput = true;
    return runProcess(Context::background(), proc);
}

// Releases before 2.8 neither fetch revocation lists nor know the option that
// turns the fetching off, so it is passed only where it exists.
bool knowsIgnoreCdp() {
    static const bool knows = [] {
        Result<ProcessOutcome> run = runTool({"-v"});
        if (!run) return true;  // the verify run reports the missing tool itself
        int major = 0, minor = 0;
        // Parses a line such as "osslsigncode 2.7": 2.7 gives false, 2.8 or 3.0 give true; output
        // that does not parse keeps the option.
        if (std::sscanf(run->output.c_str(), "osslsigncode %d.%d", &major, &minor) != 2) return true;
        return major > 2 || (major == 2 && minor >= 8);
    }();
    return knows;
}

}  // namespace

Result<TrustBundleFile> trustBundleFile() {
    const std::string extra(build::kTrustBundle);
    if (extra.empty()) return TrustBundleFile{kSystemBundle, std::nullopt};
    Result<ScratchFile> scratch = ScratchFile::create(".pem");
    if (!scratch) return std::move(scratch).error();
    std::string pem = readText(kSystemBundle);
    // Ends the system bundle with a newline so the extra bundle's first PEM line does not run onto
    // its last line.
    if (!pem.empty() && pem.back() != '\n') pem += '\n';
    pem += readText(extra);
    VANTELO_TRY(scratch->write(pem));
    std::string path = scratch->path();
    return TrustBundleFile{std::move(path), std::move(*scratch)};
}

ToolOutcome osslsigncodeVerify(const std::string& path) {
    Result<TrustBundleFile> bundle = trustBundleFile();
    if (!bundle) return {false, bundle.error().text()};
    // The same bundle serves both the signer's chain and the time stamp authority's chain.
    std::vector<std::string> args = {"verify", "-CAfile", bundle->path, "-TSA-CAfile", bundle->path};
    if (knowsIgnoreCdp()) args.push_back("-ignore-cdp");
    args.insert(args.end(), {"-in", path});
    Result<ProcessOutcome> run = runTool(std::move(args));
    if (!run) return {false, "running " + std::string(kTool) + ": " + run.error().text()};
    if (run->exitCode == 0) return {true, {}};
    std::string message(trimSpace(run->output));
    // A tool that fails without output is reported by its exit status, e.g. "exit status 1".
    if (message.empty()) message = strprintf("exit status %u", run->exitCode);
    return {false, std::move(message)};
}

std::optional<std::vector<unsigned char>> osslsigncodeExtractSignature(const std::string& path) {
    // osslsigncode creates its output file itself and will not write over one
    Result<ScratchDir> dir = ScratchDir::create();
    if (!dir) return std::nullopt;
    const std::string out = dir->path() + "/signature.p7s";
    Result<ProcessOutcome> run = runTool({"extract-signature", "-in", path, "-out", out});
    if (!run || run->exitCode != 0) return std::nullopt;
    std::string der = readText(out);
    if (der.empty()) return std::nullopt;
    return std::vector<unsigned char>(der.begin(), der.end());
}

}  // namespace vantelo::platform::authenticode
