// The database layer's name checks: a name that CheckObjectName accepts is a
// table and a field that can be created, found again under exactly that name
// (and in another letter case), written, read back and deleted; a refused
// name changes nothing. Names come as UTF-16 code units, so surrogates, NULs,
// quotes and U+FEFF are reached.
#include <QTemporaryDir>

#include "fuzz/support.h"
#include "platform/automation/error.h"
#include "platform/dao/dao.h"

using zz::fuzz::Check;
namespace dao = zz::dao;
using zz::automation::AutomationError;
using zz::automation::Variant;

namespace {

QStringList TableNames(const dao::Ref<dao::Database>& db) {
    QStringList out;
    auto defs = db->TableDefs();
    for (std::int16_t i = 0; i < defs->Count(); ++i) out << defs->Item(i)->Name();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    static const dao::Ref<dao::Database> db =
        dao::CreateDatabase(dir.filePath(QStringLiteral("names.mdb")), QStringLiteral(";LANGID=0x0409;CP=1252;COUNTRY=0"));
    const QString name = zz::fuzz::Utf16Of(data, size);
    bool accepted = true;
    try {
        dao::CheckObjectName(name, "table");
    } catch (const AutomationError& e) {
        accepted = false;
        Check(e.description().size() < 400, "a refusal quotes too much of the name:", e.description());
    }
    const QStringList before = TableNames(db);
    auto def = db->CreateTableDef(name);
    try {
        def->Fields()->Append(def->CreateField(name, dao::dbDouble));
        def->Fields()->Append(def->CreateField(QStringLiteral("other"), dao::dbDouble));
        db->TableDefs()->Append(def);
    } catch (const AutomationError& e) {
        Check(TableNames(db) == before, "a refused name changed the tables:", name);
        // Accepted names may still be taken (a case-insensitive "other"), reserved or
        // the engine's own prefix; nothing else may fail.
        const bool reserved = name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive) ||
                              name.compare(QLatin1String("other"), Qt::CaseInsensitive) == 0;
        Check(!accepted || reserved, "an accepted name cannot be created:", name + QStringLiteral(": ") + e.description());
        return 0;
    }
    Check(accepted, "a name that CheckObjectName refuses was created:", name);
    Check(db->TableDefs()->Item(name)->Name() == name, "the table is not found under its own name:", name);
    const QString upper = name.toUpper();
    if (upper.compare(name, Qt::CaseInsensitive) == 0)
        Check(db->TableDefs()->Item(upper)->Name() == name, "the table is not found in another letter case:", name);
    auto rs = db->OpenRecordset(name);
    Check(rs->Fields()->Item(std::int16_t(0))->Name() == name, "the field does not read back under its name:", name);
    rs->AddNew();
    rs->Fields()->Item(name)->SetValue(Variant(2.5));
    rs->Update();
    rs->MoveFirst();
    Check(rs->Fields()->Item(name)->Value() == Variant(2.5), "the field's value does not read back:", name);
    rs->Close();
    auto query = db->OpenRecordset(QStringLiteral("select * from ") + dao::QuoteIdentifier(name));
    Check(query->Fields()->Item(std::int16_t(0))->Name() == name, "a query does not name the field as written:", name);
    query->Close();
    db->TableDefs()->Delete(name);
    Check(TableNames(db) == before, "deleting the table left the tables changed:", name);
    return 0;
}
