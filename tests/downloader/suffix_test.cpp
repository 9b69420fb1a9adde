/*
 * Tests extensionOf, which takes the text from the last dot of the final path component, and
 * chooseSuffix, which picks a downloaded file's suffix. chooseSuffix reads the Content-Disposition
 * header first, then the final URL, then the requested URL, lowercases the result, and falls back
 * to ".download".
 */
#include <gtest/gtest.h>

#include "downloader/suffix.h"

namespace vantelo::downloader {
namespace {

TEST(Suffix, ExtensionOfName) {
    // Case is kept here, and a trailing dot yields ".". Both slash and backslash end the last
    // component, so a dotted folder gives no extension.
    EXPECT_EQ(extensionOf("Setup.EXE"), ".EXE");
    EXPECT_EQ(extensionOf("a.tar.gz"), ".gz");
    EXPECT_EQ(extensionOf("noext"), "");
    EXPECT_EQ(extensionOf("dir.d/file"), "");
    EXPECT_EQ(extensionOf("dir.d\\file"), "");
    EXPECT_EQ(extensionOf("trailing."), ".");
}

struct Case {
    const char* what;
    // nullopt means no header at all; an empty string is a header with nothing in it.
    std::optional<std::string> disposition;
    std::string finalURL;
    std::string requestedURL;
    std::string suffix;
};

TEST(Suffix, ChooseSuffix) {
    const std::string plain = "http://h/download";
    // The header wins when its first filename with an extension gives one other than ".download".
    // Quotes are stripped, the parameter name matches in any case, filename* is not read, and
    // folder parts never count. Otherwise the URL path decides, ignoring query and fragment and
    // after percent-decoding, with the final URL ahead of the requested one.
    const Case cases[] = {
        {"header, unquoted", "attachment; filename=Setup.EXE", plain, plain, ".exe"},
        {"header, double quotes", "attachment; filename=\"Setup.EXE\"", plain, plain, ".exe"},
        {"header, single quotes", "attachment; filename='tool.MSI'", plain, plain, ".msi"},
        {"parameter name in capitals, spaces", "attachment ;  FILENAME=x.msi ", plain, plain, ".msi"},
        {"first parameter with an extension decides", "a; filename=noext; filename=b.exe; filename=c.msi", plain, plain, ".exe"},
        {"folder part never counts", "attachment; filename=\"..\\evil.d\\payload\"", plain, plain, ".download"},
        {"extended form not read", "attachment; filename*=UTF-8''x.exe", plain, plain, ".download"},
        {"header without a dot, query in URL", "attachment; filename=setup", "http://h/tool.msi?x=1.exe", "http://h/tool.msi?x=1.exe", ".msi"},
        {"header names a .download file", "attachment; filename=x.download", "http://h/a.exe", "http://h/a.exe", ".exe"},
        {"redirect target gives it", std::nullopt, "http://h/files/app.exe", "http://h/get", ".exe"},
        {"final URL wins over requested", std::nullopt, "http://h/files/app.msi", "http://h/get.exe", ".msi"},
        {"requested URL when the final has none", std::nullopt, "http://h/files/app", "http://h/get.exe", ".exe"},
        {"no final URL known", std::nullopt, "", "http://h/x.EXE#frag", ".exe"},
        {"percent-decoded path", std::nullopt, "http://h/setup%2Eexe", "http://h/setup%2Eexe", ".exe"},
        {"empty header", "", plain, plain, ".download"},
        {"nothing anywhere", std::nullopt, plain, "not a url", ".download"},
    };
    for (const auto& c : cases) {
        // Each case's label is printed on failure so the failing row is named.
        EXPECT_EQ(chooseSuffix(c.disposition, c.finalURL, c.requestedURL), c.suffix) << c.what;
    }
}

}  // namespace
}  // namespace vantelo::downloader
