#pragma once
// Fixture for tests of the mapping window: the real companion classes
// registered, scripted windowing services (every prompt must be expected),
// a system folder of its own below the component's folder (removed
// afterwards), an identity map controller, and helpers for the database.
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include "fakes/fake_map_controller.h"
#include "platform/dao/dao.h"
#include "platform/forms/scripted.h"
#include "window/frmMapping.h"

namespace zz::testing {

using automation::Ref;
using window::frmMapping;

// A table read back through the database layer: field names in order, and the
// records in file order; a null value is nullopt.
struct TableContent {
    QStringList fields;
    std::vector<std::vector<std::optional<double>>> rows;
};

// One column of a table made by a test, with its values per record.
struct Column {
    QString name;
    std::vector<std::optional<double>> values;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

public:
    // The system folder below the component's folder, its database folder and file.
    QString SystemFolder() const;
    QString DatabaseFolder() const;
    QString DatabasePath() const;
    // Creates the database folders and an empty database file (closed again).
    void CreateDatabaseFile() const;
    // Creates a plain table in the database at DatabasePath (window not loaded,
    // or through the loaded window's database when `db` is given).
    void CreateTable(const QString& name, const std::vector<Column>& columns, Ref<dao::Database> db = {}) const;
    // Runs SQL on the database file directly (for tables the layer does not make).
    void ExecSql(const QString& sql) const;
    // Reads a table through the window's database when loaded, else from the file.
    TableContent ReadTable(const QString& name) const;

    // Loads and shows the window at (3000, 3000) twips with the system name.
    void ShowWindow();
    void UnloadWindow();
    // A text file in a temporary folder, written byte for byte.
    QString WriteFile(const QString& fileName, const QByteArray& bytes) const;

    QStringList DataSourceEntries() const;
    QStringList DataFieldEntries() const;
    // Deletes the widgets whose deletion an unload inside a handler deferred.
    static void FlushDeferredDeletes();

    std::unique_ptr<forms::ScriptedUi> ui;
    // Set by a test whose prompt texts hold an engine's own wording: prompts
    // that the script did not expect are then only recorded in the transcript.
    bool tolerateUnscriptedPrompts = false;
    QString systemName;
    Ref<fakes::FakeMapController> controller;
    Ref<frmMapping> window;

private:
    std::optional<forms::ScopedUi> m_scopedUi;
    QTemporaryDir m_files;
};

QStringList Entries(const class QComboBox* list);

} // namespace zz::testing
