#pragma once
// The real CSV files of the shared data folder beside the checkout
// (ZZ_SHARED_DATA, set by CMake from ZZ_SHARED_DATA_DIR). They are not part
// of the project, so a test that needs them skips, saying which file it
// looked for, when the folder is not there; the project's own data/ is used
// wherever it serves instead.
#include <initializer_list>
#include <string>

#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#ifndef ZZ_SHARED_DATA
#error "ZZ_SHARED_DATA names the folder of the real CSV files"
#endif

namespace zz::testdata {

// The path of `name` in the shared data folder.
inline QString SharedFile(const char* name) { return QStringLiteral(ZZ_SHARED_DATA "/") + QString::fromUtf8(name); }

// Empty when every named file is there; otherwise the reason to skip, naming the first missing path.
inline std::string MissingSharedFiles(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const QString path = SharedFile(name);
        if (!QFileInfo(path).isFile())
            return "skipped: this test needs the real file " + path.toStdString() +
                   ", which is not there (the shared data folder beside the checkout; configure with "
                   "-DZZ_SHARED_DATA_DIR=FOLDER to name another)";
    }
    return {};
}

} // namespace zz::testdata

// Skips the test (or the fixture's SetUp) when one of the named files of the
// shared data folder is missing, with the path it looked for.
#define ZZ_NEED_SHARED_FILES(...)                                                                \
    do {                                                                                         \
        if (const std::string zzWhy = ::zz::testdata::MissingSharedFiles({__VA_ARGS__}); !zzWhy.empty()) \
            GTEST_SKIP() << zzWhy;                                                               \
    } while (false)
