// The database layer over SQLite: files, table definitions, recordsets, grouped commits.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "platform/automation/error.h"
#include "platform/automation/yield.h"
#include "platform/dao/dao.h"

using namespace zz;
using automation::AutomationError;
using automation::Variant;
using dao::Ref;

namespace {

struct DaoTest : ::testing::Test {
    QTemporaryDir dir;
    QString Path(const char* name = "Mapping.mdb") const { return dir.filePath(QString::fromLatin1(name)); }

    // A table of double fields made through the layer.
    static void MakeTable(const Ref<dao::Database>& db, const QString& name, std::initializer_list<const char*> fields) {
        auto def = db->CreateTableDef(name);
        for (const char* f : fields) def->Fields()->Append(def->CreateField(QString::fromUtf8(f), dao::dbDouble));
        db->TableDefs()->Append(def);
    }
};

template <class F>
int ErrorOf(F&& f) {
    try {
        f();
    } catch (const AutomationError& e) {
        return e.number();
    }
    return 0;
}

} // namespace

TEST_F(DaoTest, CreateAddReadReopen) {
    {
        auto db = dao::CreateDatabase(Path(), QStringLiteral(";LANGID=0x0409;CP=1252;COUNTRY=0"));
        EXPECT_EQ(db->TableDefs()->Count(), 1); // the catalogue, a system object
        MakeTable(db, QStringLiteral("Wells"), {"dX", "dY", "Depth"});
        auto rs = db->OpenRecordset(QStringLiteral("Wells"));
        for (int i = 0; i < 3; ++i) {
            rs->AddNew();
            rs->SetValue(0, Variant(double(i)));
            rs->Fields()->Item(QStringLiteral("depth"))->SetValue(i == 1 ? Variant::Null() : Variant(i * 10.0));
            rs->Update();
        }
        EXPECT_EQ(rs->RecordCount(), 3);
    }
    EXPECT_EQ(ErrorOf([&] { dao::CreateDatabase(Path(), {}); }), automation::err::DatabaseExists);
    auto db = dao::OpenDatabase(Path());
    auto rs = db->OpenRecordset(QStringLiteral("wells"), dao::dbOpenDynaset);
    rs->MoveLast();
    EXPECT_EQ(rs->RecordCount(), 3);
    EXPECT_EQ(rs->Value(2).ToR8(), 20.0);
    rs->MovePrevious();
    EXPECT_TRUE(rs->Value(2).IsNull());
}
