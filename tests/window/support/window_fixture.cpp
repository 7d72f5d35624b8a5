#include "window/support/window_fixture.h"

#include <sqlite3.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>

#include "component/modPubDef.h"

#if __has_include("legend/register.h")
#include "legend/register.h"
#define ZZ_TEST_HAVE_LEGEND 1
#endif
#if __has_include("progress/register.h")
#include "progress/register.h"
#define ZZ_TEST_HAVE_PROGRESS 1
#endif
#if __has_include("viewers/register.h")
#include "viewers/register.h"
#define ZZ_TEST_HAVE_VIEWERS 1
#endif
#if __has_include("maphost/register.h")
#include "maphost/register.h"
#define ZZ_TEST_HAVE_MAPHOST 1
#endif

namespace zz::testing {

namespace {

void RegisterCompanions() {
#ifdef ZZ_TEST_HAVE_LEGEND
    legend::RegisterClasses();
#endif
#ifdef ZZ_TEST_HAVE_PROGRESS
    progress::RegisterClasses();
#endif
#ifdef ZZ_TEST_HAVE_VIEWERS
    viewers::RegisterClasses();
#endif
#ifdef ZZ_TEST_HAVE_MAPHOST
    maphost::RegisterClasses();
#endif
}

} // namespace

void WindowTest::FlushDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

QStringList Entries(const QComboBox* list) {
    QStringList out;
    if (!list) return out;
    for (int i = 0; i < list->count(); ++i) out << list->itemText(i);
    return out;
}

void WindowTest::SetUp() {
    RegisterCompanions();
    ui = std::make_unique<forms::ScriptedUi>([this](const QString& message) {
        if (!tolerateUnscriptedPrompts) ADD_FAILURE() << message.toStdString();
    });
    m_scopedUi.emplace(*ui);
    systemName = QStringLiteral("zzw_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    ASSERT_TRUE(QDir().mkpath(SystemFolder()));
    controller = automation::MakeRef<fakes::FakeMapController>();
    component::g_objMapController = controller;
    window = automation::MakeRef<frmMapping>();
    window->SetSystemName(systemName);
    ASSERT_TRUE(m_files.isValid());
}

void WindowTest::TearDown() {
    if (window) UnloadWindow();
    window.reset();
    FlushDeferredDeletes();
    component::g_objMapController.reset();
    ui->VerifyAllConsumed();
    m_scopedUi.reset();
    ui.reset();
    QDir(SystemFolder()).removeRecursively();
}

QString WindowTest::SystemFolder() const { return frmMapping::ComponentFolder() + QStringLiteral("/") + systemName; }
QString WindowTest::DatabaseFolder() const { return SystemFolder() + QStringLiteral("/MappingDatabase"); }
QString WindowTest::DatabasePath() const { return DatabaseFolder() + QStringLiteral("/Mapping.mdb"); }

void WindowTest::CreateDatabaseFile() const {
    ASSERT_TRUE(QDir().mkpath(DatabaseFolder()));
    dao::CreateDatabase(DatabasePath(), QStringLiteral(";LANGID=0x0409;CP=1252;COUNTRY=0"));
}

void WindowTest::CreateTable(const QString& name, const std::vector<Column>& columns, Ref<dao::Database> db) const {
    if (!db) db = QFile::exists(DatabasePath()) ? dao::OpenDatabase(DatabasePath())
                                                : (CreateDatabaseFile(), dao::OpenDatabase(DatabasePath()));
    Ref<dao::TableDef> def = db->CreateTableDef(name);
    for (const Column& c : columns) def->Fields()->Append(def->CreateField(c.name, dao::dbDouble));
    db->TableDefs()->Append(def);
    std::size_t rows = 0;
    for (const Column& c : columns) rows = std::max(rows, c.values.size());
    Ref<dao::Recordset> rs = db->OpenRecordset(name, dao::dbOpenTable);
    for (std::size_t r = 0; r < rows; ++r) {
        rs->AddNew();
        for (std::size_t k = 0; k < columns.size(); ++k)
            if (r < columns[k].values.size() && columns[k].values[r])
                rs->SetValue(static_cast<std::int16_t>(k), *columns[k].values[r]);
        rs->Update();
    }
}

void WindowTest::ExecSql(const QString& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DatabasePath().toUtf8().constData(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

TableContent WindowTest::ReadTable(const QString& name) const {
    Ref<dao::Database> db = window && window->m_objDatabase ? window->m_objDatabase : dao::OpenDatabase(DatabasePath());
    TableContent out;
    Ref<dao::Recordset> rs = db->OpenRecordset(name, dao::dbOpenTable);
    const std::int16_t n = rs->Fields()->Count();
    for (std::int16_t k = 0; k < n; ++k) out.fields << rs->Fields()->Item(k)->Name();
    if (rs->BOF() && rs->EOF()) return out;
    rs->MoveFirst();
    while (!rs->EOF()) {
        std::vector<std::optional<double>> row;
        for (std::int16_t k = 0; k < n; ++k) {
            const automation::Variant v = rs->Value(k);
            row.push_back(v.IsNull() ? std::nullopt : std::optional<double>(v.ToR8()));
        }
        out.rows.push_back(std::move(row));
        rs->MoveNext();
    }
    return out;
}

void WindowTest::ShowWindow() {
    window->Move(3000, 3000);
    window->ShowModeless();
}

void WindowTest::UnloadWindow() {
    window->Unload();
    FlushDeferredDeletes();
}

QString WindowTest::WriteFile(const QString& fileName, const QByteArray& bytes) const {
    const QString path = m_files.filePath(fileName);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

QStringList WindowTest::DataSourceEntries() const { return Entries(window->cboDataSource); }
QStringList WindowTest::DataFieldEntries() const { return Entries(window->cboDataField); }

} // namespace zz::testing
