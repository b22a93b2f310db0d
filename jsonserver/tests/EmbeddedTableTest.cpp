// The build's table of embedded web files against the files in webroot/, and the generator that
// makes it, run on a small tree of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/tests/FileBytes.h"
#include "jsonserver/embedded/EmbeddedFiles.h"

namespace fs = boost::filesystem;
using testsupport::fileBytes;

namespace {

// The LICENSES/ and tools/ tests match only at the start of the path, so "css/tools/x.css" is
// kept, while README.md is left out at any depth, as in "js/README.md".
bool isExcluded(const std::string& relative) {
    return relative.rfind("LICENSES/", 0) == 0 || relative.rfind("tools/", 0) == 0 ||
           fs::path(relative).filename() == "README.md";
}

// Paths relative to root, "/"-separated, of the files the build embeds.
std::set<std::string> webFiles(const fs::path& root) {
    std::set<std::string> paths;
    // Without a webroot the expected set is empty, so the test then requires an embedded table
    // with no entries outside "test/".
    if (!fs::is_directory(root)) return paths;
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        if (!fs::is_regular_file(it->status())) continue;
        // generic_string gives "/" separators on every platform, matching the keys of
        // embeddedFiles.
        const std::string relative = fs::relative(it->path(), root).generic_string();
        if (!isExcluded(relative)) paths.insert(relative);
    }
    return paths;
}

}  // namespace

TEST(EmbeddedTableTest, HoldsEveryWebFileByteForByte) {
    const std::set<std::string> expected = webFiles(SKYLOOM_WEBROOT);
    std::set<std::string> embedded;
    if (embeddedFiles != nullptr) {
        for (const auto& entry : *embeddedFiles) {
            if (entry.first.rfind("test/", 0) != 0) embedded.insert(entry.first);  // entries other tests add
        }
    }
    // Comparing the name sets first catches files missing from the table as well as extra ones,
    // before the contents are checked.
    EXPECT_EQ(embedded, expected);
    for (const std::string& path : expected) {
        // Only reached when expected files exist, so a null table fails here instead of being
        // dereferenced.
        ASSERT_NE(embeddedFiles, nullptr);
        EXPECT_TRUE(embeddedFiles->at(path) == fileBytes((fs::path(SKYLOOM_WEBROOT) / path).string()))
            << path;
    }
}

TEST(EmbeddedTableTest, GeneratorSkipsLicencesToolsAndReadmesAndSplitsJqueryUi) {
    // mkdtemp overwrites the X characters in place, so `pattern` becomes the created directory's
    // path and is used as such below.
    char pattern[] = "/tmp/skyloom-embed-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = fs::path(pattern) / "webroot";
    const std::string output = std::string(pattern) + "/table.cpp";
    for (const char* folder : {"js", "img/flags", "LICENSES", "tools", "css/tools"})
        fs::create_directories(root / folder);
    auto write = [&](const std::string& path, const std::string& content) {
        // The stream is a temporary, so each file is written and closed before the next statement
        // runs.
        std::ofstream(root.string() + "/" + path, std::ios::binary) << content;
    };
    write("index.html", "<html/>");
    write("js/jquery-ui.min.js", std::string(5000, 'u'));
    // The apostrophe checks that the generator writes such a name literally inside its C++ string.
    write("img/flags/Cote_d'Ivoire.bmp", "BM");
    write("LICENSES/MIT.txt", "licence");
    write("tools/make.sh", "#!/bin/sh");
    write("README.md", "readme");
    write("js/README.md", "readme");
    write("css/tools/x.css", "kept: only the top tools/ folder is left out");
    write("empty.txt", "");
    const std::string command =
        std::string(SKYLOOM_PYTHON) + " " + SKYLOOM_EMBED_SCRIPT + " " + root.string() + " " + output;
    // A nonzero result means the generator script failed, and the checks below would then read an
    // absent or old table.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string table = fileBytes(output);
    for (const char* path : {"\"index.html\"", "\"js/jquery-ui.min.js\"", "\"img/flags/Cote_d'Ivoire.bmp\"",
                             "\"css/tools/x.css\"", "\"empty.txt\""}) {
        EXPECT_NE(table.find(std::string("addEmbeddedFile(") + path), std::string::npos) << path;
    }
    // The "README" prefix catches only a top-level README.md; the nested one does not start with
    // it and is checked on the next line.
    for (const char* left : {"LICENSES", "tools/make.sh", "README"}) {
        EXPECT_EQ(table.find(std::string("addEmbeddedFile(\"") + left), std::string::npos) << left;
    }
    EXPECT_EQ(table.find("js/README.md\""), std::string::npos);
    EXPECT_NE(table.find("initEmbeddedFileStatics"), std::string::npos);
    // jquery-ui's array has two pieces before its terminating null: "...", "...", nullptr.
    const size_t start = table.find("// js/jquery-ui.min.js");
    ASSERT_NE(start, std::string::npos);
    // The block runs from the file's marker to the first "nullptr};" after it. Two pieces give
    // "a", "b", nullptr with two commas, and base64 pieces contain no commas to spoil the count.
    const std::string block = table.substr(start, table.find("nullptr};", start) - start);
    EXPECT_EQ(std::count(block.begin(), block.end(), ','), 2) << block;
    // The same files give the same bytes: gzip carries no time stamp.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(fileBytes(output), table);
    // An absent webroot gives an empty table that still builds.
    const std::string none =
        std::string(SKYLOOM_PYTHON) + " " + SKYLOOM_EMBED_SCRIPT + " " + pattern + "/absent " + output;
    ASSERT_EQ(std::system(none.c_str()), 0);
    EXPECT_EQ(fileBytes(output).find("addEmbeddedFile("), std::string::npos);
    // Only reached when every ASSERT above has passed; an earlier failure leaves the directory
    // behind.
    fs::remove_all(pattern);
}
